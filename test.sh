#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the unit and end-to-end
# suite, the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, the fuzz targets for a bounded time
# (FUZZ_SECONDS each, default 60), and the Debian package check.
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

deb_check() {
  if [ "$(id -u)" = 0 ]; then
    bash packaging/deb_test.sh build --install
  else
    bash packaging/deb_test.sh build
  fi
}

scripts/setup.sh || exit 1
stage "unit and end-to-end tests" suite build -DPEXU_BUILD_TESTS=ON -DPEXU_BUILD_BENCH=ON
stage "the same under ASan and UBSan" suite build-asan -DPEXU_BUILD_TESTS=ON -DPEXU_SANITIZE=ON
stage "fuzz targets" env FUZZ_SECONDS="${FUZZ_SECONDS:-60}" fuzz/run_fuzzers.sh build-fuzz
stage "Debian package" deb_check

echo "test.sh: $passed passed, $failed failed"
[ "$failed" = 0 ]
