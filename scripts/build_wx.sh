#!/usr/bin/env bash
# Builds static wxWidgets (base and net only) from Debian's source package of
# the wx that this machine has, for the standalone Linux build or for the
# Windows (MinGW) build, and prints where its wx-config is (the last line of
# standard output). The source and the built libraries stay in a cache outside
# the build folders, so later runs only print the path.
#
# The build is lean: every feature the program does not run is left out
# (among them wx's locale set-up, its font maps and its C++ stream support,
# whose start-up costs a program that needs none of them), wxDEBUG_LEVEL is 0,
# and the code is compiled into one section per function and per object, so
# that the program's link can drop what it never calls. Settings that
# wx-config does not pass on to a program's build are written into wx's
# generated setup.h, which every file that includes wx reads.
#
# Each set of options builds into a prefix of its own, named after a hash of
# the options (for example linux-3f2a9c81d0e4): a checkout with other options
# builds beside it and does not rebuild the other's.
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

section_flags="-ffunction-sections -fdata-sections"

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
  # No locale, font-map or x-locale set-up at start (wx then never calls
  # setlocale; the program decodes and encodes its text itself).
  -DwxUSE_INTL=OFF -DwxUSE_XLOCALE=OFF -DwxUSE_FONTMAP=OFF
  # Classes the program never uses.
  -DwxUSE_CONFIG=OFF -DwxUSE_FILESYSTEM=OFF -DwxUSE_FSVOLUME=OFF
  -DwxUSE_STDPATHS=OFF -DwxUSE_TEXTFILE=OFF -DwxUSE_TEXTBUFFER=OFF
  -DwxUSE_ANY=OFF -DwxUSE_VARIANT=OFF -DwxUSE_APPLE_IEEE=OFF -DwxUSE_BASE64=OFF
  -DwxUSE_STACKWALKER=OFF -DwxUSE_ON_FATAL_EXCEPTION=OFF
  -DwxUSE_DYNLIB_CLASS=OFF -DwxUSE_DYNAMIC_LOADER=OFF -DwxUSE_SYSTEM_OPTIONS=OFF
  -DwxUSE_PRINTF_POS_PARAMS=OFF -DwxUSE_GEOMETRY=OFF -DwxUSE_IPV6=OFF
  -DwxUSE_DATETIME=OFF -DwxUSE_THREADS=OFF -DwxUSE_STREAMS=OFF
  # One section per function and per object, for the program's --gc-sections.
  "-DCMAKE_C_FLAGS=$section_flags" "-DCMAKE_CXX_FLAGS=$section_flags"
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
  # The same lean set as the Linux build (wxDEBUG_LEVEL 0 comes with
  # --disable-debug_flag, which wx-config passes on), less the DLL classes,
  # which wx for Windows needs itself.
  --disable-intl --disable-xlocale --disable-fontmap --disable-std_iostreams
  --disable-config --disable-filesystem --disable-fsvolume --disable-stdpaths
  --disable-textfile --disable-textbuf --disable-any --disable-variant
  --disable-apple_ieee --disable-base64 --disable-backtrace --disable-catch_segvs
  --disable-sysoptions --disable-printfposparam --disable-geometry --disable-ipv6
  --disable-datetime --disable-threads --disable-streams --disable-debug_flag
  # Without wxVariant, OLE (automation, ActiveX) cannot be built.
  --disable-ole
)
mingw_tools=(CC=x86_64-w64-mingw32-gcc-posix CXX=x86_64-w64-mingw32-g++-posix
             "CFLAGS=-O2 $section_flags" "CXXFLAGS=-O2 $section_flags")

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

# What the generated setup.h gets beyond the options: C++ stream support off
# (with it, wx makes the C++ library set up its whole locale at start) and
# wxDEBUG_LEVEL 0, neither of which wx-config passes on. Edits the header
# given; fails if it has not the expected lines.
edit_setup_h() {
  local header=$1
  grep -q '^#define wxUSE_STD_IOSTREAM ' "$header" || die "$header: no wxUSE_STD_IOSTREAM line"
  grep -q '^#define __WX_SETUP_H__$' "$header" || die "$header: no include guard line"
  sed -i -e 's/^#define wxUSE_STD_IOSTREAM .*/#define wxUSE_STD_IOSTREAM 0/' \
    -e 's/^#define __WX_SETUP_H__$/&\n\n#ifndef wxDEBUG_LEVEL\n#define wxDEBUG_LEVEL 0\n#endif/' "$header"
}
setup_h_edit_version=1

# Checks the installed setup.h of PREFIX for those edits.
check_setup_h() {
  local header
  header=$(find "$1/lib/wx/include" -path '*/wx/setup.h' | head -1)
  [[ -n $header ]] || die "no setup.h installed under $1/lib/wx/include"
  grep -Eq '^#define wxUSE_STD_IOSTREAM +0$' "$header" && grep -Eq '^#define wxDEBUG_LEVEL +0$' "$header" &&
    grep -Eq '^#define wxUSE_INTL +0$' "$header" ||
    die "$header lacks the lean settings"
}

# The options a cached build was made with; a change rebuilds it.
build_signature() {
  local src=$1
  if [[ $target = linux ]]; then
    printf '%s\n' "$(basename "$src")" "$(c++ --version | head -1)" "${cmake_options[@]}" \
      "setup.h edits $setup_h_edit_version"
  else
    printf '%s\n' "$(basename "$src")" "$(x86_64-w64-mingw32-g++-posix --version | head -1)" \
      "${mingw_options[@]}" "${mingw_tools[@]}" "setup.h edits $setup_h_edit_version"
  fi
}

build_linux() {  # source folder, prefix, build folder, log
  local src=$1 prefix=$2 build=$3 log=$4
  rm -rf "$build"
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" "${cmake_options[@]}" >"$log" 2>&1 ||
    { tail -40 "$log" >&2; die "configuring the Linux build failed (log: $log)"; }
  local header
  header=$(find "$build/lib/wx/include" -path '*/wx/setup.h' | head -1)
  [[ -n $header ]] || die "the Linux configure wrote no setup.h"
  edit_setup_h "$header"
  cmake --build "$build" -j"$jobs" >>"$log" 2>&1 &&
    cmake --install "$build" >>"$log" 2>&1 ||
    { tail -40 "$log" >&2; die "the Linux build failed (log: $log)"; }
  rm -rf "$build"
}

build_mingw() {  # source folder, prefix, build folder, log
  local src=$1 prefix=$2 build=$3 log=$4
  rm -rf "$build"
  mkdir -p "$build"
  (cd "$build" && "$src/configure" --prefix="$prefix" "${mingw_options[@]}" "${mingw_tools[@]}") \
    >"$log" 2>&1 || { tail -40 "$log" >&2; die "configuring the MinGW build failed (log: $log)"; }
  local header
  header=$(find "$build/lib/wx/include" -path '*/wx/setup.h' | head -1)
  [[ -n $header ]] || die "the MinGW configure wrote no setup.h"
  edit_setup_h "$header"
  (cd "$build" && make -j"$jobs" && make install) >>"$log" 2>&1 ||
    { tail -40 "$log" >&2; die "the MinGW build failed (log: $log)"; }
  # wx/init.h includes wx/msw/init.h, which the install leaves out without the GUI.
  local include_dir
  include_dir=$(find "$prefix/include" -mindepth 1 -maxdepth 1 -type d -name 'wx-*' | head -1)
  mkdir -p "$include_dir/wx/msw"
  cp "$src/include/wx/msw/init.h" "$include_dir/wx/msw/init.h"
  rm -rf "$build"
}

exec 9>"$cache/.lock-source"
flock 9
src=$(fetch_source)
flock -u 9
signature=$(build_signature "$src")
key=$(printf '%s\n' "$signature" | sha256sum | cut -c1-12)
prefix=$cache/$target-$key
wx_config=$prefix/bin/wx-config

# One build of each configuration at a time (CI and a developer may share
# the cache); other configurations build beside it.
exec 8>"$cache/.lock-$target-$key"
flock 8
if [[ -x $wx_config && -f $prefix/.pexu-signature && $(<"$prefix/.pexu-signature") = "$signature" ]]; then
  echo "$wx_config"
  exit 0
fi
note "building static wx base+net for $target into $prefix (a few minutes, once)"
rm -rf "$prefix"
"build_$target" "$src" "$prefix" "$cache/build-$target-$key" "$cache/log/$target-$key.log"
[[ -x $wx_config ]] || die "the $target build installed no $wx_config"
check_setup_h "$prefix"
echo "$signature" >"$prefix/.pexu-signature"
echo "$wx_config"
