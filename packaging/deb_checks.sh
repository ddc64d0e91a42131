# What deb_test.sh and exporter_deb_test.sh share: reading their arguments,
# their scratch folder and failure count, their cleanup on signals, and the
# checks of a package's Depends line against the programs it holds. Sourced;
# each check calls fail MESSAGE for every fault it finds.
# Needs dpkg (dpkg -S), binutils (readelf) and ldconfig.

# The package names in a Depends line, one a line, without versions,
# architectures or alternatives.
depend_names() {
  tr ',|' '\n\n' <<<"$1" | sed -E 's/\(.*\)//; s/^ +//; s/ +$//; s/:.*//'
}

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

# check_libraries_depended_on DEPENDS PROGRAM...: each shared library a
# program loads comes from a package that DEPENDS names.
check_libraries_depended_on() {
  local depends=$1 names program soname path owner
  shift
  names=$(depend_names "$depends")
  for program in "$@"; do
    [[ -x $program ]] || { fail "the package has no executable $program"; continue; }
    for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      # awk reads all of ldconfig's output: an early exit would kill ldconfig
      # with SIGPIPE and fail the pipeline.
      path=$(ldconfig -p | awk -v so="$soname" '$1 == so && !found { print $NF; found = 1 }')
      [[ -n $path ]] || { fail "$soname not found by ldconfig"; continue; }
      owner=$(owner_of "$path")
      [[ -n $owner ]] || { fail "no package owns $path ($soname)"; continue; }
      grep -qx "$owner" <<<"$names" ||
        fail "$(basename "$program") needs $soname from $owner, which Depends lacks"
    done
  done
}

# check_libc_version DEPENDS PROGRAM...: the C library that DEPENDS asks for
# is at least as new as every version of it that the programs need
# (GLIBC_2.x; GLIBC_ABI_DT_RELR, and so packed relocations, came with 2.36).
check_libc_version() {
  local depends=$1 wanted given program
  shift
  wanted=$(for program in "$@"; do
    [[ -x $program ]] && readelf -V "$program"
  done | sed -n -e 's/.*Name: GLIBC_\([0-9][0-9.]*\) .*/\1/p' -e 's/.*Name: GLIBC_ABI_DT_RELR .*/2.36/p' |
    sort -V | tail -1)
  given=$(tr ',' '\n' <<<"$depends" | sed -n 's/^ *libc6 *(>= *\([^)]*\)).*/\1/p' | sort -V | tail -1)
  if [[ -z $given ]]; then
    fail "Depends names no version of libc6"
  elif [[ -n $wanted ]] && ! dpkg --compare-versions "$given" ge "$wanted"; then
    fail "Depends asks for libc6 >= $given, the programs need $wanted"
  fi
}

# check_lintian DEB: Debian's package checker finds nothing, no error, no
# warning, and no override it does not use (overrides are shipped in the
# package only where a finding is a choice, with the reason beside them).
check_lintian() {
  local out
  command -v lintian >/dev/null || { fail "lintian is not installed (scripts/setup.sh installs it)"; return 0; }
  out=$(lintian --allow-root --fail-on none "$1" 2>&1) || { fail "lintian failed: $out"; return 0; }
  [[ -z $out ]] || fail "lintian $(basename "$1"):
$out"
}

# check_version_line PROGRAM NAME VERSION: PROGRAM --version prints
# "NAME VERSION", the package's own version.
check_version_line() {
  local said
  said=$("$1" --version 2>&1) || true
  [[ $said == "$2 $3" ]] || fail "$2 --version says '$said', the package is $3"
}

# Reads a package test's arguments, DEB [--install], into $deb (an absolute
# path) and $install (1 with --install), and makes the scratch folder $tmp,
# removed at exit. NAME is the test's name, for its usage line.
begin_package_test() {
  local name=$1
  deb=${2:-}
  install=
  local usage="usage: $name DEB [--install]"
  [[ -n $deb ]] || { echo "$usage" >&2; exit 2; }
  case ${3:-} in
    '') ;;
    --install) install=1 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
  [[ -f $deb ]] || { echo "FAIL: no package $deb" >&2; exit 1; }
  deb=$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  failed=0
}

fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# Runs `finish` however the test ends: at exit, and on an interrupt or a
# signal, which end it with the signal's usual status.
finish_on_exit() {
  trap finish EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
}
