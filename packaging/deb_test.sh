#!/usr/bin/env bash
# Checks the Debian package that users get (scripts/release.sh puts it in
# dist/): its Depends line (worked out by dpkg-shlibdeps) names the package
# of every shared library that the packaged pexu-remote and pexu-sim load;
# the packaged pexu-remote, built on the lean static wxWidgets, loads the C
# library alone (ldd: libc, the loader and the vDSO), so Depends names no
# wxWidgets package; and the package holds the programs, the man pages and
# the bash completion.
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

deb=${1:?usage: deb_test.sh DEB [--install]}
install=
case ${2:-} in
  '') ;;
  --install) install=1 ;;
  *) echo "usage: deb_test.sh DEB [--install]" >&2; exit 2 ;;
esac
[[ -f $deb ]] || { echo "FAIL: no package $deb" >&2; exit 1; }
deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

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

# Package names in the Depends line, without versions or alternatives.
depend_names=$(tr ',|' '\n\n' <<<"$depends" | sed -E 's/\(.*\)//; s/^ +//; s/ +$//; s/:.*//')
grep -qx 'libc6' <<<"$depend_names" || fail "Depends names no libc6"
if grep -q '^libwx' <<<"$depend_names"; then fail "Depends names a wxWidgets package"; fi

# The package that owns a library file, tried under the names it may have
# in the dpkg database (with or without /usr, the link or its target).
owner_of() {
  local name real candidates
  real=$(readlink -f "$1")
  candidates=("$1" "$real" "${1#/usr}" "/usr${1#/usr}" "${real#/usr}" "/usr${real#/usr}")
  for name in "${candidates[@]}"; do
    dpkg -S "$name" 2>/dev/null | awk -F: 'NR == 1 { print $1 }' && return 0
  done
  return 0
}

# The packaged programs.
dpkg-deb -x "$deb" "$tmp/root"

# Fails unless every line of ldd for PROGRAM is libc, the loader or the
# vDSO; WHAT names the program in the message.
check_libc_only() {
  local program=$1 what=$2 unexpected
  unexpected=$(ldd "$program" | grep -Ev '^\s*(linux-vdso\.so\.1|libc\.so\.6 =>|/lib64/ld-linux-x86-64\.so\.2) ' || true)
  [[ -z $unexpected ]] || fail "$what loads more than libc: $unexpected"
  ldd "$program" | grep -q 'libc\.so\.6' || fail "ldd shows no libc: is $what dynamic?"
}

remote=$tmp/root/usr/bin/pexu-remote
[[ -x $remote ]] && check_libc_only "$remote" "the packaged pexu-remote"

# The C library that Depends asks for is at least as new as every version
# of it that the programs need (GLIBC_2.x; GLIBC_ABI_DT_RELR came with 2.36).
libc_wanted=$(for program in "$remote" "$tmp/root/usr/bin/pexu-sim"; do
  [[ -x $program ]] && readelf -V "$program"
done | sed -n -e 's/.*Name: GLIBC_\([0-9][0-9.]*\) .*/\1/p' -e 's/.*Name: GLIBC_ABI_DT_RELR .*/2.36/p' |
  sort -V | tail -1)
libc_given=$(tr ',' '\n' <<<"$depends" | sed -n 's/^ *libc6 *(>= *\([^)]*\)).*/\1/p' | sort -V | tail -1)
if [[ -z $libc_given ]]; then
  fail "Depends names no version of libc6"
elif [[ -n $libc_wanted ]] && ! dpkg --compare-versions "$libc_given" ge "$libc_wanted"; then
  fail "Depends asks for libc6 >= $libc_given, the programs need $libc_wanted"
fi

# Each shared library the programs load comes from a package in Depends.
for program in "$remote" "$tmp/root/usr/bin/pexu-sim"; do
  [[ -x $program ]] || { fail "the package has no executable $program"; continue; }
  for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    # awk reads all of ldconfig's output: an early exit would kill ldconfig
    # with SIGPIPE and fail the pipeline.
    path=$(ldconfig -p | awk -v so="$soname" '$1 == so && !found { print $NF; found = 1 }')
    [[ -n $path ]] || { fail "$soname not found by ldconfig"; continue; }
    owner=$(owner_of "$path")
    [[ -n $owner ]] || { fail "no package owns $path ($soname)"; continue; }
    grep -qx "$owner" <<<"$depend_names" ||
      fail "$(basename "$program") needs $soname from $owner, which Depends lacks"
  done
done

contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
for wanted in ./usr/bin/pexu-remote ./usr/bin/pexu-sim \
  ./usr/share/bash-completion/completions/pexu-remote; do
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
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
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
