#!/usr/bin/env bash
# Checks a release build with a static wxWidgets and its archive:
#
#   standalone BUILD_DIR  pexu-remote loads nothing but libc, the loader and
#                         the vDSO (ldd); the .tar.gz holds the binary and its
#                         man page, and the packed binary runs
#   windows BUILD_DIR     pexu-remote.exe is PE32+ (file) and imports only
#                         Windows system DLLs (objdump -p); the .zip holds the
#                         .exe and the README with CRLF line ends
#
# Usage: packaging/release_test.sh standalone|windows BUILD_DIR
# The build folder must be configured and pexu-remote built. Needs cpack
# (cmake), file and binutils (objdump).
set -euo pipefail

kind=${1:-}
build_dir=${2:-}
case $kind in
  standalone | windows) ;;
  *) echo "usage: release_test.sh standalone|windows BUILD_DIR" >&2; exit 2 ;;
esac
build_dir=$(cd "$build_dir" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# Packs the build's archive with GENERATOR into $tmp/out; prints its path.
pack() {
  local generator=$1 pattern=$2
  cpack --config "$build_dir/CPackConfig.cmake" -G "$generator" -B "$tmp/out" \
    >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; fail "cpack -G $generator"; return 1; }
  local archives=("$tmp"/out/$pattern)
  [[ -f ${archives[0]} ]] || { fail "cpack made no $pattern"; return 1; }
  echo "${archives[0]}"
}

# The archive's member names, without its top folder, sorted.
members() {
  cmake -E tar tf "$1" | sed -n 's|^[^/]*/\(..*\)$|\1|p' | sort | tr '\n' ' '
}

check_standalone() {
  local program=$build_dir/pexu-remote
  # Every line of ldd is libc, the loader or the vDSO.
  local unexpected
  unexpected=$(ldd "$program" | grep -Ev '^\s*(linux-vdso\.so\.1|libc\.so\.6 =>|/lib64/ld-linux-x86-64\.so\.2) ' || true)
  [[ -z $unexpected ]] || fail "pexu-remote loads more than libc: $unexpected"
  ldd "$program" | grep -q 'libc\.so\.6' || fail "ldd shows no libc: is pexu-remote dynamic?"

  local archive
  archive=$(pack TGZ 'pexu-remote-*-linux-x86_64.tar.gz') || return 0
  [[ $(members "$archive") == "pexu-remote pexu-remote.1 " ]] ||
    fail "$(basename "$archive") holds: $(members "$archive")"
  (cd "$tmp" && cmake -E tar xf "$archive")
  local unpacked=("$tmp"/pexu-remote-*-linux-x86_64/pexu-remote)
  local status=0
  "${unpacked[0]}" --help >/dev/null 2>"$tmp/help" || status=$?
  [[ $status == 255 ]] && grep -q '^Usage: pexu-remote' "$tmp/help" ||
    fail "the packed pexu-remote --help: status $status"
}

check_windows() {
  local program=$build_dir/pexu-remote.exe
  file -b "$program" | grep -q '^PE32+ executable (console) x86-64' ||
    fail "pexu-remote.exe is: $(file -b "$program")"
  # Imported DLLs: each one a system DLL of Windows, none of the toolchain's
  # runtime (libgcc_s, libstdc++, libwinpthread) or of wxWidgets.
  local dlls dll
  dlls=$(objdump -p "$program" | sed -n 's/^\s*DLL Name: //p')
  [[ -n $dlls ]] || fail "objdump -p shows no imported DLL"
  for dll in $dlls; do
    case ${dll,,} in
      kernel32.dll | user32.dll | advapi32.dll | shell32.dll | ole32.dll | oleaut32.dll | \
        ws2_32.dll | msvcrt.dll | shlwapi.dll | version.dll | rpcrt4.dll | uuid.dll | \
        comctl32.dll | gdi32.dll | comdlg32.dll | winmm.dll | wsock32.dll | iphlpapi.dll | \
        api-ms-win-*.dll) ;;
      *) fail "pexu-remote.exe imports $dll, not a Windows system DLL" ;;
    esac
  done

  local archive
  archive=$(pack ZIP 'pexu-remote-*-windows-x86_64.zip') || return 0
  [[ $(members "$archive") == "README.txt pexu-remote.exe " ]] ||
    fail "$(basename "$archive") holds: $(members "$archive")"
  (cd "$tmp" && cmake -E tar xf "$archive")
  local readme=("$tmp"/pexu-remote-*-windows-x86_64/README.txt)
  # Every line of the README ends with CR LF.
  if grep -qv $'\r$' "${readme[0]}"; then
    fail "README.txt has lines without CR LF"
  fi
}

"check_$kind"
if ((failed)); then
  exit 1
fi
echo "release_test $kind: ok"
