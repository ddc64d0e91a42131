#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it: its Depends
# line (worked out by dpkg-shlibdeps) names the package of every shared
# library that pexu-remote and pexu-sim load, the wxWidgets base and net
# runtime among them, and it holds the programs, the man pages and the bash
# completion.
#
# With --install (as root) it then installs the package with apt-get, runs
# the installed pexu-remote and removes the package again. A pexu-remote
# package that is installed already is left alone.
#
# Usage: packaging/deb_test.sh BUILD_DIR [--install]
# The build folder must be configured and pexu-remote and pexu-sim built.
# Needs cpack (cmake), dpkg-dev (dpkg-shlibdeps), file, binutils (readelf); with
# --install also apt-get and root. Not registered with CTest: it changes
# the system when asked to install, and takes a while.
set -euo pipefail

build_dir=${1:?usage: deb_test.sh BUILD_DIR [--install]}
install=
case ${2:-} in
  '') ;;
  --install) install=1 ;;
  *) echo "usage: deb_test.sh BUILD_DIR [--install]" >&2; exit 2 ;;
esac
build_dir=$(cd "$build_dir" && pwd)
[[ -f $build_dir/CPackConfig.cmake ]] || {
  echo "FAIL: $build_dir has no CPackConfig.cmake (not a configured build?)" >&2
  exit 1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# ------------------------------------------------------------- the .deb
if ! cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$tmp/out" \
  >"$tmp/cpack.log" 2>&1; then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack -G DEB" >&2
  exit 1
fi
debs=("$tmp"/out/pexu-remote_*.deb)
[[ -f ${debs[0]} ]] || {
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack made no pexu-remote_*.deb" >&2
  exit 1
}
deb=${debs[0]}
echo "built $(basename "$deb")"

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
grep -qx 'libwxbase3\.2.*' <<<"$depend_names" || fail "Depends names no libwxbase3.2 package"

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

# Each shared library the programs load comes from a package in Depends.
for program in "$build_dir/pexu-remote" "$build_dir/sim/pexu-sim"; do
  [[ -x $program ]] || { fail "$program is not built"; continue; }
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
remove() {
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq pexu-remote >"$tmp/remove.log" 2>&1 ||
    { cat "$tmp/remove.log" >&2; fail "apt-get remove pexu-remote"; }
}
if ! DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$tmp/pexu-remote.deb" \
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
[[ -x /usr/bin/pexu-sim ]] || fail "/usr/bin/pexu-sim not installed"
man -w pexu-remote >/dev/null 2>&1 || fail "man does not find pexu-remote(1)"
man -w pexu-sim >/dev/null 2>&1 || fail "man does not find pexu-sim(1)"

remove
if dpkg-query -W -f='${Status}' pexu-remote 2>/dev/null | grep -q 'install ok installed'; then
  fail "pexu-remote is still installed after apt-get remove"
fi
[[ ! -e /usr/bin/pexu-remote ]] || fail "/usr/bin/pexu-remote left behind"

if ((failed)); then exit 1; fi
echo "deb: installed, ran and removed"
