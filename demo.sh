#!/usr/bin/env bash
# Sets everything up, builds, and runs a short session of pexu-remote
# against pexu-sim on a loopback address.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh demo
# A build folder of its own, with only the two programs the demo runs.
cmake -S . -B build-demo -DPEXU_BUILD_TESTS=OFF -DPEXU_BUILD_EXPORTER=OFF >/dev/null
cmake --build build-demo -j"$(nproc)" --target pexu-remote pexu-sim

address=127.0.0.77
# Returns once the device listens, with the PID of the simulator that serves.
sim=$(build-demo/sim/pexu-sim --background --listen "$address" --rate 20)
trap 'kill "$sim"' EXIT

remote() {
  echo "\$ pexu-remote ${*@Q}"
  local status=0
  build-demo/pexu-remote "$@" || status=$?
  echo "(exit status $status)"
  echo
}

remote -a "$address" -v get_info get_status
remote -a "$address" -v 'put_config_outputs=2 1 100 2 250' get_config_outputs
remote -a "$address" -v start
sleep 1
remote -a "$address" -v get_status
remote -a "$address" -v stop
remote -a "$address" get_status
