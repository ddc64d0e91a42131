#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
#
#   scripts/setup.sh            the build and the Linux tests
#   scripts/setup.sh windows    also the static builds: dpkg-dev fetches the
#                               wxWidgets source, MinGW-w64 (the -posix
#                               compiler) builds for Windows, Wine runs the
#                               tests of pexu-remote.exe
set -euo pipefail

# Build: cmake, g++, wxWidgets 3.2 (base and net), GoogleTest.
# Tests: unshare (util-linux) and ip (iproute2) for network namespaces; man-db and groff-base render the man pages;
# dpkg-dev, file and binutils build and check the Debian package; clang with
# its runtime builds the fuzz targets; Google Benchmark and time serve the
# benchmarks.
# pexu-exporter: Boost 1.81 (Asio and Beast: its event loops and HTTP;
# URL: the query string), c-ares (host names looked up on the loops),
# prometheus-cpp (metrics and their text format) and yaml-cpp (its config).
packages=(cmake make g++ libwxgtk3.2-dev libgtest-dev util-linux iproute2
          man-db groff-base dpkg-dev file binutils clang libclang-rt-14-dev
          libbenchmark-dev time libboost1.81-dev libboost-url1.81-dev libc-ares-dev
          prometheus-cpp-dev libyaml-cpp-dev)
# The exporter's end-to-end test runs a real Prometheus server, whose HTTP
# API curl and jq read; its package test probes the installed exporter with
# curl; wrk drives the exporter's benchmark.
packages+=(prometheus curl jq wrk)
# The exporter's TLS and basic auth: Boost.Asio's TLS streams on OpenSSL,
# bcrypt from the system's libcrypt. Their tests make certificates with the
# openssl command, check web config files with promtool (prometheus, above)
# and password hashes made by htpasswd (apache2-utils).
packages+=(libboost1.81-dev libssl-dev libcrypt-dev openssl apache2-utils)
if [[ ${1:-} == windows ]]; then
  packages+=(g++-mingw-w64-x86-64-posix wine wine64)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
