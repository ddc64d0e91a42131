#!/usr/bin/env bash
# Checks the Debian package that users get (scripts/release.sh puts it in
# dist/): its Depends line (worked out by dpkg-shlibdeps) names the package
# of every shared library that the packaged pexu-remote and pexu-sim load;
# the packaged pexu-remote, built on the lean static wxWidgets, loads the C
# library alone (ldd: libc, the loader and the vDSO), so Depends names no
# wxWidgets package; and the package holds the programs, the man pages and
# the bash completion, the copyright file and the changelog; its programs
# are stripped, pexu-sim --version says the package's version, and lintian
# finds nothing in it.
#
# With --install (as root) it then installs the package with apt-get, runs
# the installed pexu-remote and removes the package again. A pexu-remote
# package that is installed already is left alone.
#
# Usage: packaging/deb_test.sh DEB [--install]
# Needs dpkg (dpkg-deb, dpkg -S), binutils (readelf) and ldd; with --install also
# apt-get and root. Not registered with CTest: it changes the system when
# asked to install, and takes a while.
set -euo pipefail

source "$(dirname "$0")/deb_checks.sh"
begin_package_test deb_test.sh "$@"

# ------------------------------------------------------------- the .deb
echo "checking $(basename "$deb")"
info=$(dpkg-deb -I "$deb")
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $(dpkg-deb -f "$deb" Package) == pexu-remote ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == 2.1.* ]] || fail "version is not 2.1.x"
for field in Maintainer Section Description; do
  grep -q "^ $field: ." <<<"$info" || fail "no $field field"
done

depend_names=$(depend_names "$depends")
grep -qx 'libc6' <<<"$depend_names" || fail "Depends names no libc6"
if grep -q '^libwx' <<<"$depend_names"; then fail "Depends names a wxWidgets package"; fi

# The packaged programs.
dpkg-deb -x "$deb" "$tmp/root"

# Fails unless every line of ldd for PROGRAM is libc, the loader or the
# vDSO; WHAT names the program in the message.
check_libc_only() {
  local program=$1 what=$2 unexpected
  unexpected=$(ldd "$program" | grep -Ev '^\s*(linux-vdso\.so\.1|libc\.so\.6 =>|/lib64/ld-linux-x86-64\.so\.2) ' || true)
  [[ -z $unexpected ]] || fail "$what loads more than libc: $unexpected"
  grep -q 'libc\.so\.6' <<<"$(ldd "$program")" || fail "ldd shows no libc: is $what dynamic?"
}

remote=$tmp/root/usr/bin/pexu-remote
[[ -x $remote ]] && check_libc_only "$remote" "the packaged pexu-remote"

programs=("$remote" "$tmp/root/usr/bin/pexu-sim")
check_libc_version "$depends" "${programs[@]}"
check_libraries_depended_on "$depends" "${programs[@]}"

# One libc6 entry: a line that names it twice is one lintian and apt frown at.
(($(grep -cx libc6 <<<"$depend_names") == 1)) || fail "Depends names libc6 more than once: $depends"
check_version_line "$tmp/root/usr/bin/pexu-sim" pexu-sim "$(dpkg-deb -f "$deb" Version)"
for program in "${programs[@]}"; do
  grep -q ', stripped' <<<"$(file -b "$program")" || fail "the packaged $(basename "$program") is not stripped"
done
check_lintian "$deb"

contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for wanted in ./usr/bin/pexu-remote ./usr/bin/pexu-sim \
  ./usr/share/bash-completion/completions/pexu-remote \
  ./usr/share/doc/pexu-remote/copyright ./usr/share/doc/pexu-remote/changelog.gz; do
  grep -qx "$wanted" <<<"$contents" || fail "the package lacks $wanted"
done
for page in pexu-remote.1 pexu-sim.1; do
  grep -qE "^\./usr/share/man/man1/$page(\.gz)?$" <<<"$contents" ||
    fail "the package lacks ./usr/share/man/man1/$page(.gz)"
done

if ((failed)); then exit 1; fi
echo "deb: Depends and contents are as expected"
[[ -n $install ]] || exit 0

# ------------------------------------------------- install and remove
if [[ $(id -u) != 0 ]]; then
  echo "FAIL: --install needs root" >&2
  exit 1
fi
if dpkg-query -W -f='${Status}' pexu-remote 2>/dev/null | grep -q 'install ok installed'; then
  echo "FAIL: a pexu-remote package is installed already; not touching it" >&2
  exit 1
fi

cp "$deb" "$tmp/pexu-remote.deb"
# apt-get waits for the dpkg lock (another install may hold it) up to this
# many seconds before it gives up.
apt_options=(-y -qq -o DPkg::Lock::Timeout=300)
remove() {
  DEBIAN_FRONTEND=noninteractive apt-get remove "${apt_options[@]}" pexu-remote \
    >"$tmp/remove.log" 2>&1 || { cat "$tmp/remove.log" >&2; fail "apt-get remove pexu-remote"; }
}
# From here on the package is removed again however the script ends: a
# failure, an interrupt or a signal.
installed=
finish() {
  if [[ -n $installed ]]; then
    installed=
    remove
  fi
  rm -rf "$tmp"
}
finish_on_exit
installed=1
if ! DEBIAN_FRONTEND=noninteractive apt-get install "${apt_options[@]}" "$tmp/pexu-remote.deb" \
  >"$tmp/apt.log" 2>&1; then
  cat "$tmp/apt.log" >&2
  echo "FAIL: apt-get install ./$(basename "$deb")" >&2
  exit 1
fi

set +e
/usr/bin/pexu-remote --help >"$tmp/help.out" 2>"$tmp/help.err"
status=$?
set -e
((status == 255)) || fail "installed pexu-remote --help exited $status, not 255"
[[ ! -s $tmp/help.out ]] || fail "installed pexu-remote --help wrote to standard output"
grep -q '^Usage: ' "$tmp/help.err" || fail "installed pexu-remote --help: no usage on standard error"
check_libc_only /usr/bin/pexu-remote "the installed pexu-remote"
[[ -x /usr/bin/pexu-sim ]] || fail "/usr/bin/pexu-sim not installed"
man -w pexu-remote >/dev/null 2>&1 || fail "man does not find pexu-remote(1)"
man -w pexu-sim >/dev/null 2>&1 || fail "man does not find pexu-sim(1)"

installed=
remove
if dpkg-query -W -f='${Status}' pexu-remote 2>/dev/null | grep -q 'install ok installed'; then
  fail "pexu-remote is still installed after apt-get remove"
fi
[[ ! -e /usr/bin/pexu-remote ]] || fail "/usr/bin/pexu-remote left behind"

if ((failed)); then exit 1; fi
echo "deb: installed, ran and removed"
