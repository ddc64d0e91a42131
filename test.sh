#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the unit and end-to-end
# suite (Debian's shared wxWidgets), the same suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets for a
# bounded time (FUZZ_SECONDS each, default 60), the whole suite in the
# standalone Linux build (the lean static wxWidgets; the later stages leave
# out the deployments of real servers and a browser), the end-to-end cases
# against pexu-remote.exe under Wine, and last the release: every artifact
# shipped to users (the two .deb, .tar.gz, .zip, the Ansible collection)
# built from those two builds (the collection from its source) into
# dist/ by scripts/release.sh and checked there, where they stay. When a
# check fails, or an earlier stage of the release builds did, dist/ is
# emptied of them: what is left there is what was tested.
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

# The tests labelled deployment (the programs of Prometheus' ecosystem and
# a browser deployed around the exporter, a minute or more each) exercise no
# code of ours that the first stage has not: the later stages leave them out.
later_stages=(-LE deployment)

suite() {  # build folder, then ctest's selection (split into words; "" for all), then cmake options
  local dir=$1 selection=$2
  shift 2
  BUILD_DIR=$dir scripts/build.sh "$@" &&
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" $selection
}

# Configures and builds a named build of CMakePresets.json.
preset_build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j"$jobs"
}

standalone_suite() {
  preset_build standalone &&
    ctest --test-dir build-standalone --output-on-failure -j"$jobs" "${later_stages[@]}"
}

windows_under_wine() {
  preset_build windows &&
    bash tests/wine_test.sh build-standalone build-windows/pexu-remote.exe
}

dist_artifacts() {
  ls dist/pexu-remote_*.deb dist/pexu-exporter_*.deb dist/pexu-remote-*-linux-x86_64.tar.gz \
    dist/pexu-remote-*-windows-x86_64.zip dist/pexu-remote-*-debug.tar.gz \
    dist/pexu-fleet-*.tar.gz 2>/dev/null || true
}

# Builds the release into dist/ and checks each artifact there; removes
# them all unless every check passes.
release() {
  local install=
  [ "$(id -u)" = 0 ] && install=--install
  if scripts/release.sh &&
    bash packaging/deb_test.sh dist/pexu-remote_*.deb $install &&
    bash packaging/exporter_deb_test.sh dist/pexu-exporter_*.deb $install &&
    bash packaging/release_test.sh standalone dist/pexu-remote-*-linux-x86_64.tar.gz &&
    bash packaging/release_test.sh windows dist/pexu-remote-*-windows-x86_64.zip &&
    bash tests/ansible_collection_test.sh --tarball dist/pexu-fleet-*.tar.gz ansible \
      "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-standalone/CMakeCache.txt)"; then
    echo "release in dist/:" $(dist_artifacts)
  else
    rm -f $(dist_artifacts)
    return 1
  fi
}

if [ -n "${QUICK:-}" ]; then
  scripts/setup.sh || exit 1
else
  scripts/setup.sh windows || exit 1
fi
stage "unit and end-to-end tests" suite build "" -DPEXU_BUILD_TESTS=ON -DPEXU_BUILD_BENCH=ON
if [ -z "${QUICK:-}" ]; then
  stage "the same under ASan and UBSan" suite build-asan "${later_stages[*]}" -DPEXU_BUILD_TESTS=ON -DPEXU_SANITIZE=ON
  stage "fuzz targets" env FUZZ_SECONDS="${FUZZ_SECONDS:-60}" fuzz/run_fuzzers.sh build-fuzz
  failed_before_release_builds=$failed
  stage "standalone Linux build: the whole suite on the lean static wx" standalone_suite
  stage "Windows build: pexu-remote.exe under Wine" windows_under_wine
  if [ "$failed" = "$failed_before_release_builds" ]; then
    stage "release: the .debs, .tar.gz and .zip built into dist/ and checked" release
  else
    echo "== release: not built, since a release build failed its tests"
    rm -f $(dist_artifacts)
    failed=$((failed + 1))
  fi
fi

echo "test.sh: $passed passed, $failed failed"
[ "$failed" = 0 ]
