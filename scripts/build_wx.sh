#!/usr/bin/env bash
# Builds static wxWidgets (base and net only) from Debian's source package of
# the wx that this machine has, for the standalone Linux build or for the
# Windows (MinGW) build, and prints where its wx-config is (the last line of
# standard output). The source and the built libraries stay in a cache outside
# the build folders, so later runs only print the path.
#
# Usage: scripts/build_wx.sh linux|mingw
#
# Environment:
#   PEXU_WX_CACHE  the cache folder (default ${XDG_CACHE_HOME:-$HOME/.cache}/pexu-wx)
#   JOBS           parallel compile jobs (default: nproc)
#
# Needs dpkg-dev (apt-get source), cmake and g++ (linux), and
# g++-mingw-w64-x86-64-posix (mingw). Progress goes to standard error, the
# build logs to the cache's log/ folder.
set -euo pipefail

target=${1:-}
case $target in
  linux | mingw) ;;
  *) echo "usage: build_wx.sh linux|mingw" >&2; exit 2 ;;
esac
cache=${PEXU_WX_CACHE:-${XDG_CACHE_HOME:-${HOME:-/tmp}/.cache}/pexu-wx}
jobs=${JOBS:-$(nproc)}
mkdir -p "$cache/log"
cache=$(cd "$cache" && pwd)

note() { echo "build_wx: $*" >&2; }
die() { echo "build_wx: $*" >&2; exit 1; }

# One fetch and one build of each target at a time (CI and a developer may
# share the cache).
exec 8>"$cache/.lock-$target"
flock 8

# Features the remote control does not use; left out of both builds.
cmake_options=(
  -DwxBUILD_SHARED=OFF -DwxUSE_GUI=OFF -DwxBUILD_PRECOMP=OFF
  -DwxBUILD_SAMPLES=OFF -DwxBUILD_TESTS=OFF -DwxBUILD_DEMOS=OFF
  -DwxBUILD_BENCHMARKS=OFF -DwxBUILD_INSTALL=ON
  -DwxUSE_REGEX=OFF -DwxUSE_ZLIB=OFF -DwxUSE_EXPAT=OFF -DwxUSE_XML=OFF
  -DwxUSE_LIBLZMA=OFF -DwxUSE_WEBREQUEST=OFF -DwxUSE_WEBREQUEST_CURL=OFF
  -DwxUSE_URL=OFF -DwxUSE_PROTOCOL=OFF -DwxUSE_PROTOCOL_HTTP=OFF
  -DwxUSE_PROTOCOL_FTP=OFF -DwxUSE_PROTOCOL_FILE=OFF
  -DwxUSE_ARCHIVE_STREAMS=OFF -DwxUSE_ZIPSTREAM=OFF -DwxUSE_TARSTREAM=OFF
  -DwxUSE_FS_ARCHIVE=OFF -DwxUSE_FS_ZIP=OFF -DwxUSE_FS_INET=OFF
  -DwxUSE_IPC=OFF -DwxUSE_SECRETSTORE=OFF -DwxUSE_FSWATCHER=OFF
  -DwxUSE_DIALUP_MANAGER=OFF -DwxUSE_SNGLINST_CHECKER=OFF -DwxUSE_MIMETYPE=OFF
  -DwxUSE_DEBUGREPORT=OFF -DwxUSE_SOUND=OFF -DwxUSE_OPENGL=OFF
  -DwxUSE_LIBSDL=OFF -DwxUSE_LIBMSPACK=OFF -DwxUSE_XTEST=OFF
  # wx's own UTF-8 conversion instead of iconv: no gconv module is loaded
  # at start-up (about 5 % of a one-command run).
  -DwxUSE_LIBICONV=OFF
)
mingw_options=(
  --host=x86_64-w64-mingw32 --disable-gui --disable-shared
  --without-zlib --without-expat --with-regex=builtin --without-liblzma
  --without-libcurl --disable-webrequest --disable-secretstore
  --disable-precomp-headers
  --disable-url --disable-protocol --disable-protocol-http --disable-protocol-ftp
  --disable-protocol-file --disable-ftp --disable-http --disable-fileproto
  --disable-fs_inet --disable-fs_archive --disable-fs_zip --disable-arcstream
  --disable-zipstream --disable-tarstream --disable-ipc --disable-fswatcher
  --disable-dialupman --disable-snglinst --disable-mimetype --disable-debugreport
  --disable-sound
)
mingw_tools=(CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix)

# The source package's version: that of the installed wx runtime if any.
wx_version() {
  dpkg-query -W -f='${source:Version}' libwxbase3.2-1 2>/dev/null || true
}

# deb-src lines for the archive entries that serve the installed wx, derived
# from the machine's own apt configuration (apt-cache policy names them).
derived_source_entries() {
  apt-cache policy libwxbase3.2-1 |
    awk '$3 ~ /\// && $NF == "Packages" { split($3, s, "/"); print "deb-src " $2 " " s[1] " " s[2] }' |
    sort -u
}

# Fetches and unpacks the source package once; prints its folder.
fetch_source() {
  local src_root=$cache/src
  local existing
  existing=$(find "$src_root" -mindepth 1 -maxdepth 1 -type d -name 'wxwidgets3.2-*' 2>/dev/null | head -1)
  if [[ -n $existing && -f $existing/.pexu-unpacked ]]; then
    echo "$existing"
    return
  fi
  rm -rf "$src_root"
  mkdir -p "$src_root" "$cache/apt/lists/partial" "$cache/apt/parts"
  derived_source_entries >"$cache/apt/sources.list"
  [[ -s $cache/apt/sources.list ]] || die "no apt entry serves libwxbase3.2-1 (apt-get update first?)"
  note "source entries: $(tr '\n' ';' <"$cache/apt/sources.list")"
  local apt_options=(
    -o "Dir::Etc::SourceList=$cache/apt/sources.list"
    -o "Dir::Etc::SourceParts=$cache/apt/parts"
    -o "Dir::State::Lists=$cache/apt/lists"
    -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
  )
  [[ $(id -u) = 0 ]] && apt_options+=(-o APT::Sandbox::User=root)
  note "fetching the wxwidgets3.2 source package"
  apt-get "${apt_options[@]}" -qq update >&2 || die "apt-get update of the source entries failed"
  local version package=wxwidgets3.2
  version=$(wx_version)
  [[ -n $version ]] && package="wxwidgets3.2=$version"
  (cd "$src_root" && apt-get "${apt_options[@]}" -qq source "$package" >"$cache/log/source.log" 2>&1) ||
    { cat "$cache/log/source.log" >&2; die "apt-get source $package failed"; }
  existing=$(find "$src_root" -mindepth 1 -maxdepth 1 -type d -name 'wxwidgets3.2-*' | head -1)
  [[ -n $existing ]] || die "apt-get source unpacked nothing"
  touch "$existing/.pexu-unpacked"
  echo "$existing"
}

# The options a cached build was made with; a change rebuilds it.
build_signature() {
  local src=$1
  if [[ $target = linux ]]; then
    printf '%s\n' "$(basename "$src")" "$(c++ --version | head -1)" "${cmake_options[@]}"
  else
    printf '%s\n' "$(basename "$src")" "$(x86_64-w64-mingw32-g++-posix --version | head -1)" \
      "${mingw_options[@]}"
  fi
}

build_linux() {  # source folder, prefix
  local src=$1 prefix=$2 build=$cache/build-linux
  rm -rf "$build"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" "${cmake_options[@]}" >"$cache/log/linux.log" 2>&1 &&
    cmake --build "$build" -j"$jobs" >>"$cache/log/linux.log" 2>&1 &&
    cmake --install "$build" >>"$cache/log/linux.log" 2>&1 ||
    { tail -40 "$cache/log/linux.log" >&2; die "the Linux build failed (log: $cache/log/linux.log)"; }
  rm -rf "$build"
}

build_mingw() {  # source folder, prefix
  local src=$1 prefix=$2 build=$cache/build-mingw
  rm -rf "$build"
  mkdir -p "$build"
  (cd "$build" &&
    "$src/configure" --prefix="$prefix" "${mingw_options[@]}" "${mingw_tools[@]}" &&
    make -j"$jobs" &&
    make install) >"$cache/log/mingw.log" 2>&1 ||
    { tail -40 "$cache/log/mingw.log" >&2; die "the MinGW build failed (log: $cache/log/mingw.log)"; }
  # wx/init.h includes wx/msw/init.h, which the install leaves out without the GUI.
  local include_dir
  include_dir=$(find "$prefix/include" -mindepth 1 -maxdepth 1 -type d -name 'wx-*' | head -1)
  mkdir -p "$include_dir/wx/msw"
  cp "$src/include/wx/msw/init.h" "$include_dir/wx/msw/init.h"
  rm -rf "$build"
}

prefix=$cache/$target
wx_config=$prefix/bin/wx-config
exec 9>"$cache/.lock-source"
flock 9
src=$(fetch_source)
flock -u 9
signature=$(build_signature "$src")
if [[ -x $wx_config && -f $prefix/.pexu-signature && $(<"$prefix/.pexu-signature") = "$signature" ]]; then
  echo "$wx_config"
  exit 0
fi
note "building static wx base+net for $target into $prefix (a few minutes, once)"
rm -rf "$prefix"
"build_$target" "$src" "$prefix"
[[ -x $wx_config ]] || die "the $target build installed no $wx_config"
echo "$signature" >"$prefix/.pexu-signature"
echo "$wx_config"
