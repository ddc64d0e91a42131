#!/usr/bin/env bash
# Builds every artifact shipped to users into dist/ (or the folder given as
# $DIST_DIR), each from a build on the lean static wxWidgets:
#
#   pexu-remote_VERSION_amd64.deb              build-standalone, cpack -G DEB:
#                                              pexu-remote and pexu-sim, their
#                                              man pages, the bash completion
#   pexu-exporter_VERSION_amd64.deb            build-standalone,
#                                              packaging/exporter_deb.sh:
#                                              pexu-exporter, its man page,
#                                              systemd unit and example
#                                              configuration
#   pexu-remote-VERSION-linux-x86_64.tar.gz    build-standalone, cpack -G TGZ:
#                                              pexu-remote and its man page
#   pexu-remote-VERSION-windows-x86_64.zip     build-windows, cpack -G ZIP:
#                                              pexu-remote.exe and README.txt
#   pexu-remote-VERSION-debug.tar.gz           the debug information of every
#                                              program above, all of which
#                                              ship stripped
#   pexu-fleet-VERSION.tar.gz                  ansible-galaxy collection build
#                                              of ansible/: the Ansible
#                                              collection pexu.fleet
#
# The builds are those of CMakePresets.json ("standalone" and "windows"), so
# that ./test.sh, which builds and tests the same folders, leaves in dist/
# what it tested. The first run builds the two static wxWidgets into their
# cache (scripts/build_wx.sh), several minutes each. Artifacts of an earlier
# run are replaced. Needs what `scripts/setup.sh windows` installs.
set -euo pipefail
cd "$(dirname "$0")/.."
dist=${DIST_DIR:-dist}
jobs=$(nproc)

say() { echo "release: $*" >&2; }

for preset in standalone windows; do
  say "building the $preset preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs" >/dev/null
done

mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
rm -f "$dist"/pexu-remote_*.deb "$dist"/pexu-exporter_*.deb \
  "$dist"/pexu-remote-*-linux-x86_64.tar.gz "$dist"/pexu-remote-*-windows-x86_64.zip \
  "$dist"/pexu-remote-*-debug.tar.gz "$dist"/pexu-fleet-*.tar.gz
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# pack BUILD_DIR GENERATOR: cpack's package of that build, moved to dist/.
pack() {
  local build=$1 generator=$2 log=$tmp/cpack-$2.log
  if ! cpack --config "$build/CPackConfig.cmake" -G "$generator" -B "$tmp/$generator" \
    >"$log" 2>&1; then
    cat "$log" >&2
    say "cpack -G $generator in $build failed"
    return 1
  fi
  local made
  made=$(find "$tmp/$generator" -maxdepth 1 -type f \( -name '*.deb' -o -name '*.tar.gz' -o -name '*.zip' \))
  [[ $(wc -l <<<"$made") == 1 && -n $made ]] || { say "cpack -G $generator made: ${made:-nothing}"; return 1; }
  mv "$made" "$dist/"
  echo "$dist/$(basename "$made")"
}

# The debug information of every program shipped (the packages and archives
# hold them stripped): the Linux programs' under usr/lib/debug/.build-id/,
# where gdb finds them by build ID once unpacked into /, and
# windows/pexu-remote.exe.debug, for gdb's symbol-file.
debug_archive() {
  local version=$1 root=$tmp/debug program id
  for program in build-standalone/pexu-remote build-standalone/sim/pexu-sim \
    build-standalone/pexu-exporter; do
    id=$(readelf -n "$program" | sed -n 's/^ *Build ID: //p')
    [[ -n $id ]] || { say "$program has no build ID"; return 1; }
    mkdir -p "$root/usr/lib/debug/.build-id/${id:0:2}"
    objcopy --only-keep-debug "$program" "$root/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  done
  mkdir -p "$root/windows"
  x86_64-w64-mingw32-objcopy --only-keep-debug build-windows/pexu-remote.exe \
    "$root/windows/pexu-remote.exe.debug"
  tar --sort=name --owner=0 --group=0 --numeric-owner -C "$root" -czf \
    "$dist/pexu-remote-$version-debug.tar.gz" usr windows
  echo "$dist/pexu-remote-$version-debug.tar.gz"
}

# The Ansible collection, as ansible-galaxy builds it from its source; its
# version is the project's (the build checks galaxy.yml's).
collection() {
  local version=$1 log=$tmp/collection.log
  if ! ansible-galaxy collection build ansible --output-path "$dist" >"$log" 2>&1; then
    cat "$log" >&2
    say "ansible-galaxy collection build failed"
    return 1
  fi
  [[ -f $dist/pexu-fleet-$version.tar.gz ]] || { say "no pexu-fleet-$version.tar.gz built"; return 1; }
  echo "$dist/pexu-fleet-$version.tar.gz"
}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-standalone/CMakeCache.txt)
pack build-standalone DEB
bash packaging/exporter_deb.sh build-standalone "$dist"
pack build-standalone TGZ
pack build-windows ZIP
debug_archive "$version"
collection "$version"
