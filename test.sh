#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the unit and end-to-end
# suite, the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzz targets for a bounded time
# (FUZZ_SECONDS each, default 60), the Debian package check, the whole suite
# in the standalone Linux build (static wxWidgets) and the end-to-end cases
# against pexu-remote.exe under Wine.
#
# QUICK=1 ./test.sh runs only the first stage: the quick loop while developing.
set -uo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
passed=0
failed=0

stage() {
  local name=$1
  shift
  echo "== $name"
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "== $name FAILED"
    failed=$((failed + 1))
  fi
}

suite() {  # build folder, then cmake options
  local dir=$1
  shift
  BUILD_DIR=$dir scripts/build.sh "$@" && ctest --test-dir "$dir" --output-on-failure -j"$jobs"
}

# Configures and builds a named build of CMakePresets.json.
preset_build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j"$jobs"
}

standalone_suite() {
  preset_build standalone &&
    ctest --test-dir build-standalone --output-on-failure -j"$jobs" &&
    bash packaging/release_test.sh standalone build-standalone
}

windows_under_wine() {
  preset_build windows &&
    bash packaging/release_test.sh windows build-windows &&
    bash tests/wine_test.sh build-standalone build-windows/pexu-remote.exe
}

deb_check() {
  if [ "$(id -u)" = 0 ]; then
    bash packaging/deb_test.sh build --install
  else
    bash packaging/deb_test.sh build
  fi
}

if [ -n "${QUICK:-}" ]; then
  scripts/setup.sh || exit 1
else
  scripts/setup.sh windows || exit 1
fi
stage "unit and end-to-end tests" suite build -DPEXU_BUILD_TESTS=ON -DPEXU_BUILD_BENCH=ON
if [ -z "${QUICK:-}" ]; then
  stage "the same under ASan and UBSan" suite build-asan -DPEXU_BUILD_TESTS=ON -DPEXU_SANITIZE=ON
  stage "fuzz targets" env FUZZ_SECONDS="${FUZZ_SECONDS:-60}" fuzz/run_fuzzers.sh build-fuzz
  stage "Debian package" deb_check
  stage "standalone Linux build: the whole suite, needs only libc" standalone_suite
  stage "Windows build: pexu-remote.exe under Wine" windows_under_wine
fi

echo "test.sh: $passed passed, $failed failed"
[ "$failed" = 0 ]
