#!/usr/bin/env bash
# Checks a release archive as users get it (scripts/release.sh puts both in
# dist/), from the program packed in it:
#
#   standalone ARCHIVE  the .tar.gz holds pexu-remote and its man page; the
#                       packed pexu-remote loads nothing but libc, the loader
#                       and the vDSO (ldd), and runs
#   windows ARCHIVE     the .zip holds pexu-remote.exe and the README with
#                       CRLF line ends; the packed .exe is PE32+ (file) and
#                       imports only Windows system DLLs (objdump -p) and is
#                       stripped
#
# The debug archive of the same release, pexu-remote-VERSION-debug.tar.gz
# beside ARCHIVE, must hold the debug information of the packed program: the
# Linux one's under its build ID.
#
# Usage: packaging/release_test.sh standalone|windows ARCHIVE
# Needs cmake (to unpack), file and binutils (objdump).
set -euo pipefail

kind=${1:-}
archive=${2:-}
case $kind in
  standalone | windows) ;;
  *) echo "usage: release_test.sh standalone|windows ARCHIVE" >&2; exit 2 ;;
esac
[[ -f $archive ]] || { echo "FAIL: no archive $archive" >&2; exit 1; }
archive=$(cd "$(dirname "$archive")" && pwd)/$(basename "$archive")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# The archive's member names, without its top folder, sorted.
members() {
  cmake -E tar tf "$1" | sed -n 's|^[^/]*/\(..*\)$|\1|p' | sort | tr '\n' ' '
}

# Unpacks the debug archive of the same release, beside ARCHIVE, into
# $tmp/debug once.
unpack_debug_archive() {
  [[ -d $tmp/debug ]] && return 0
  local version debug
  version=$(basename "$archive" | sed -E 's/^pexu-remote-(.*)-(linux|windows)-x86_64\..*$/\1/')
  debug=$(dirname "$archive")/pexu-remote-$version-debug.tar.gz
  [[ -f $debug ]] || { fail "no debug archive $(basename "$debug") beside the archive"; return 1; }
  mkdir -p "$tmp/debug"
  tar -xzf "$debug" -C "$tmp/debug"
}

# The debug archive holds PROGRAM's debug information under its build ID.
check_debug_file() {
  local id
  id=$(readelf -n "$1" | sed -n 's/^ *Build ID: //p')
  [[ -n $id ]] || { fail "$(basename "$1") has no build ID"; return 0; }
  unpack_debug_archive || return 0
  local debug=$tmp/debug/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [[ -f $debug ]] || { fail "the debug archive has no file for build ID $id"; return 0; }
  grep -q '\.debug_info' <<<"$(readelf -S "$debug" 2>/dev/null)" || fail "$debug holds no debug information"
}

check_standalone() {
  [[ $(basename "$archive") == pexu-remote-*-linux-x86_64.tar.gz ]] ||
    fail "$(basename "$archive") is not named pexu-remote-VERSION-linux-x86_64.tar.gz"
  [[ $(members "$archive") == "pexu-remote pexu-remote.1 " ]] ||
    fail "$(basename "$archive") holds: $(members "$archive")"
  (cd "$tmp" && cmake -E tar xf "$archive")
  local unpacked=("$tmp"/pexu-remote-*-linux-x86_64/pexu-remote)
  local program=${unpacked[0]}
  [[ -x $program ]] || { fail "no executable pexu-remote in the archive"; return 0; }
  # Every line of ldd is libc, the loader or the vDSO.
  local unexpected
  unexpected=$(ldd "$program" | grep -Ev '^\s*(linux-vdso\.so\.1|libc\.so\.6 =>|/lib64/ld-linux-x86-64\.so\.2) ' || true)
  [[ -z $unexpected ]] || fail "the packed pexu-remote loads more than libc: $unexpected"
  grep -q 'libc\.so\.6' <<<"$(ldd "$program")" || fail "ldd shows no libc: is the packed pexu-remote dynamic?"
  grep -q ', stripped' <<<"$(file -b "$program")" || fail "the packed pexu-remote is not stripped"
  check_debug_file "$program"
  local status=0
  "$program" --help >/dev/null 2>"$tmp/help" || status=$?
  [[ $status == 255 ]] && grep -q '^Usage: pexu-remote' "$tmp/help" ||
    fail "the packed pexu-remote --help: status $status"
}

check_windows() {
  [[ $(basename "$archive") == pexu-remote-*-windows-x86_64.zip ]] ||
    fail "$(basename "$archive") is not named pexu-remote-VERSION-windows-x86_64.zip"
  [[ $(members "$archive") == "README.txt pexu-remote.exe " ]] ||
    fail "$(basename "$archive") holds: $(members "$archive")"
  (cd "$tmp" && cmake -E tar xf "$archive")
  local unpacked=("$tmp"/pexu-remote-*-windows-x86_64/pexu-remote.exe)
  local program=${unpacked[0]}
  [[ -f $program ]] || { fail "no pexu-remote.exe in the archive"; return 0; }
  grep -q '^PE32+ executable (console) x86-64' <<<"$(file -b "$program")" ||
    fail "pexu-remote.exe is: $(file -b "$program")"
  if grep -q '\.debug_' <<<"$(objdump -h "$program")"; then fail "the packed pexu-remote.exe is not stripped"; fi
  unpack_debug_archive || return 0
  grep -q '\.debug_info' <<<"$(objdump -h "$tmp/debug/windows/pexu-remote.exe.debug" 2>/dev/null)" ||
    fail "the debug archive has no debug information for pexu-remote.exe"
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
echo "release_test $kind: ok ($(basename "$archive"))"
