#!/usr/bin/env bash
# Installs the Debian packages a job needs, when missing.
#
#   scripts/setup.sh demo       what ./demo.sh needs: the build of pexu-remote
#                               and pexu-sim alone
#   scripts/setup.sh            the build and the Linux tests (./test.sh, QUICK=1)
#   scripts/setup.sh windows    also the static builds: dpkg-dev fetches the
#                               wxWidgets source, MinGW-w64 (the -posix
#                               compiler) builds for Windows, Wine runs the
#                               tests of pexu-remote.exe
set -euo pipefail

mode=${1:-tests}
case $mode in
  demo | tests | windows) ;;
  *) echo "usage: setup.sh [demo|windows]" >&2; exit 2 ;;
esac

# The demo: cmake, g++ and wxWidgets 3.2 (base and net) build pexu-remote
# and pexu-sim.
packages=(cmake make g++ libwxgtk3.2-dev)
if [[ $mode != demo ]]; then
  # Tests: GoogleTest; unshare (util-linux) and ip (iproute2) for network
  # namespaces, ss (iproute2) for the exporter guide's example; man-db and
  # groff-base render the man pages; dpkg-dev, file and binutils build and
  # check the Debian package, lintian checks it as Debian does; clang with
  # its runtime builds the fuzz targets; Google Benchmark and time serve the
  # benchmarks.
  # pexu-exporter: Boost 1.81 (Asio and Beast: its event loops, HTTP and TLS
  # streams; URL: the query string), c-ares (host names looked up on the
  # loops), OpenSSL (TLS), libcrypt (bcrypt), prometheus-cpp (metrics and
  # their text format) and yaml-cpp (its config).
  packages+=(libgtest-dev util-linux iproute2 man-db groff-base dpkg-dev file binutils
             lintian clang libclang-rt-14-dev libbenchmark-dev time libboost1.81-dev
             libboost-url1.81-dev libc-ares-dev libssl-dev libcrypt-dev prometheus-cpp-dev
             libyaml-cpp-dev)
  # The exporter's end-to-end tests run real Prometheus servers, whose HTTP
  # API curl and jq read, check rules and web configs with promtool (in
  # prometheus), make certificates with openssl and password hashes with
  # htpasswd (apache2-utils); its package test and the guides' examples
  # probe the exporter with curl; wrk drives the exporter's benchmark.
  packages+=(prometheus curl jq wrk openssl apache2-utils)
  # pexu-fleet: nlohmann-json writes its JSON document (its inventory is
  # read with the exporter's yaml-cpp).
  packages+=(nlohmann-json3-dev)
  # chromium (headless) loads the exporter's landing page and logs as an
  # operator's browser does, in the pages test.
  packages+=(chromium)
  # Many sites (tests/sites_test.sh, bench/sites_bench, the mixin's
  # checks): the centre's store and rule evaluator (victoria-metrics, with
  # vmalert), Alertmanager and its amtool (prometheus-alertmanager), and
  # python3 for the test's webhook receiver and the relay that stands for a
  # site's link.
  packages+=(victoria-metrics prometheus-alertmanager python3)
  # The Ansible collection pexu.fleet: ansible-core builds, installs and
  # documents it (ansible-galaxy, ansible-doc) and runs its modules in the
  # tests (ansible-playbook); ansible-lint checks it and its playbooks.
  packages+=(ansible-core ansible-lint)
fi
if [[ $mode == windows ]]; then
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
