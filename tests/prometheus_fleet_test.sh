#!/usr/bin/env bash
# Real Prometheus servers scrape pexu-exporter for a fleet with a slow tail:
# healthy devices, devices whose replies come late (--latency), devices that
# drip their replies a byte at a time (--split 1:900) and addresses where
# nothing listens. Every scrape must be up; the healthy and the slow devices
# successful on every scrape; the dripping and the offline ones
# pexu_probe_success 0 with their failed step named. Then two servers split
# the same fleet with docs/exporter.md's hashmod relabelling: each scrapes only its
# share, together every device, none twice.
#
# Usage: tests/prometheus_fleet_test.sh PEXU_EXPORTER PEXU_SIM
#
# Exits 77 (skipped) when prometheus, curl or jq is missing (scripts/setup.sh
# installs them). Everything listens on loopback, in the block 127.251.N.0/24
# (N from a checksum of the build folder, so that two builds can run it at
# once; the other Prometheus test uses 127.253-254, the package test
# 127.252.83), and is stopped by its PID however the test ends.
set -euo pipefail

usage="usage: prometheus_fleet_test.sh PEXU_EXPORTER PEXU_SIM"
exporter=${1:?$usage}
sim=${2:?$usage}
for tool in prometheus curl jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh)"; exit 77; }
done

sum=$(cd "$(dirname "$exporter")" && pwd | cksum | cut -d' ' -f1)
net=127.251.$((sum % 256))
exporter_at=$net.200:19830
whole_at=$net.201:19090   # one server, the whole fleet
shard_at=($net.202:19090 $net.203:19090)   # two servers, a share each
# The fleet by class: first address, count, and the simulator's options.
healthy=(1 12)
slow=(21 6 --latency 600)   # five replies 0.6 s late: a probe of 3 s
dripping=(31 3 --split 1:900)
offline=(41 3)
devices=24

work=$(mktemp -d)
pids=()
sim_pid_files=()

poll_seconds=0.5
give_up_at=110
# shellcheck source=tests/prometheus_helpers.sh
source "$(dirname "$0")/prometheus_helpers.sh"
trap stop_started EXIT
trap 'exit 130' INT TERM

start_sims() {
  local class first count
  for class in healthy slow dripping; do
    local -n spec=$class
    first=${spec[0]} count=${spec[1]}
    sim_pid_files+=("$work/$class.pid")
    "$sim" --listen "$net.$first" --devices "$count" "${spec[@]:2}" --background \
      --pid-file "$work/$class.pid" >/dev/null 2>"$work/sim-$class.log" ||
      fail "pexu-sim ($class) did not start"
  done
}

start_exporter() {
  "$exporter" --web.listen-address="$exporter_at" 2>"$work/exporter.log" &
  pids+=($!)
  eventually 20 curl --noproxy '*' -sf --max-time 2 -o /dev/null "http://$exporter_at/-/healthy" ||
    fail "pexu-exporter does not answer on $exporter_at"
}

# The scrape job for the whole fleet, each device labelled with its class;
# with SHARD, only the devices whose hash falls to it (docs/exporter.md's hashmod).
scrape_config() {
  local shard=${1:-} class i
  cat <<EOF2
global:
  scrape_interval: 5s
  scrape_timeout: 5s
scrape_configs:
  - job_name: pexu
    metrics_path: /probe
    static_configs:
EOF2
  for class in healthy slow dripping offline; do
    local -n spec=$class
    local targets=()
    for ((i = 0; i < spec[1]; i++)); do targets+=("$net.$((spec[0] + i))"); done
    echo "      - targets: [$(IFS=,; echo "${targets[*]}")]"
    echo "        labels: {class: $class}"
  done
  cat <<EOF2
    relabel_configs:
EOF2
  if [[ -n $shard ]]; then
    cat <<EOF2
      - source_labels: [__address__]
        modulus: 2
        target_label: __tmp_shard
        action: hashmod
      - source_labels: [__tmp_shard]
        regex: $shard
        action: keep
EOF2
  fi
  cat <<EOF2
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: $exporter_at
EOF2
}

start_prometheus() {
  local name=$1 at=$2 shard=${3:-}
  scrape_config "$shard" >"$work/$name.yml"
  prometheus --config.file="$work/$name.yml" --storage.tsdb.path="$work/$name-data" \
    --web.listen-address="$at" 2>"$work/$name.log" &
  pids+=($!)
}

ready() { curl --noproxy '*' -sf --max-time 2 -o /dev/null "http://$1/-/ready"; }

start_sims
start_exporter
start_prometheus whole "$whole_at"
eventually 30 ready "$whole_at" || fail "prometheus is not ready on $whole_at"

# Three scrapes of every device, then every one of them looked at.
eventually 60 query_is_at "$whole_at" "count(count_over_time(up{job=\"pexu\"}[5m]) >= 3)" "$devices" ||
  fail "not every device scraped three times: $(query_at "$whole_at" 'count_over_time(up{job="pexu"}[5m])' instance | tr '\n' ' ')"
query_is_at "$whole_at" 'count(min_over_time(up{job="pexu"}[5m]) == 1)' "$devices" ||
  fail "scrapes that were not up: $(query_at "$whole_at" 'min_over_time(up{job="pexu"}[5m]) < 1' instance | tr '\n' ' ')"
query_is_at "$whole_at" 'count(min_over_time(pexu_probe_success{class=~"healthy|slow"}[5m]) == 1)' \
  $((healthy[1] + slow[1])) ||
  fail "healthy or slow devices with a failed probe: $(query_at "$whole_at" 'min_over_time(pexu_probe_success{class=~"healthy|slow"}[5m]) < 1' instance | tr '\n' ' ')"
query_is_at "$whole_at" 'count(max_over_time(pexu_probe_success{class=~"dripping|offline"}[5m]) == 0)' \
  $((dripping[1] + offline[1])) || fail "a dripping or offline device had a successful probe"
query_is_at "$whole_at" 'count(pexu_probe_failed_step{class="dripping",step="key_exchange"} == 1)' \
  "${dripping[1]}" || fail "dripping devices without key_exchange as their failed step: $(query_at "$whole_at" 'pexu_probe_failed_step{class="dripping"} == 1' instance step | tr '\n' ' ')"
query_is_at "$whole_at" 'count(pexu_probe_failed_step{class="offline",step="connect"} == 1)' \
  "${offline[1]}" || fail "offline devices without connect as their failed step"

# The two shards, after the whole-fleet server has stopped (a simulated
# device serves one client at a time): each its own share, together every
# device, none twice.
fleet=$(query_at "$whole_at" 'up{job="pexu"}' instance | cut -d' ' -f1 | sort)
kill -TERM "${pids[-1]}" && wait "${pids[-1]}" || true
start_prometheus shard-0 "${shard_at[0]}" 0
start_prometheus shard-1 "${shard_at[1]}" 1
for at in "${shard_at[@]}"; do
  eventually 30 ready "$at" || fail "prometheus is not ready on $at"
done
shard_instances() { query_at "$1" 'up{job="pexu"}' instance | cut -d' ' -f1; }
shards_cover_the_fleet() {
  local a b
  a=$(shard_instances "${shard_at[0]}") b=$(shard_instances "${shard_at[1]}")
  [[ -n $a && -n $b ]] || return 1
  [[ -z $(comm -12 <(sort <<<"$a") <(sort <<<"$b")) ]] || return 1
  [[ $(sort <<<"$a"$'\n'"$b") == "$fleet" ]]
}
eventually 30 shards_cover_the_fleet ||
  fail "the shards do not split the fleet: $(shard_instances "${shard_at[0]}" | wc -l) and $(shard_instances "${shard_at[1]}" | wc -l) devices"

echo "prometheus_fleet_test: $devices devices, every scrape up; healthy and slow ones successful, dripping and offline ones failed at their step; two shards split them"
