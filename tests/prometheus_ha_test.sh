#!/usr/bin/env bash
# An HA pair: two real Prometheus servers with the same configuration (the
# same external labels, so they scrape each target at the same instants)
# scrape one simulated fleet, healthy and slow devices, through one
# pexu-exporter for about a minute. Every scrape of both servers must be up
# and successful; no device may ever have held two connections at once (the
# simulators' own count of connections that waited for their device); the
# device sessions (the simulators' connections, told on SIGUSR1 while the
# pair still scrapes) at most the probes asked for (those counted by the
# exporter, less the joined ones, and those still in flight), and fewer, as
# the pair's probes of a device overlap and share one session.
#
# Usage: tests/prometheus_ha_test.sh PEXU_EXPORTER PEXU_SIM
#
# Exits 77 (skipped) when prometheus, curl or jq is missing (scripts/setup.sh
# installs them). Everything listens on loopback, in the block 127.248.N.0/24
# (N from a checksum of the build folder, so that two builds can run it at
# once), and is stopped by its PID however the test ends.
set -euo pipefail

usage="usage: prometheus_ha_test.sh PEXU_EXPORTER PEXU_SIM"
exporter=${1:?$usage}
sim=${2:?$usage}
for tool in prometheus curl jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh)"; exit 77; }
done

sum=$(cd "$(dirname "$exporter")" && pwd | cksum | cut -d' ' -f1)
net=127.248.$((sum % 256))
exporter_at=$net.200:19830
pair_at=($net.201:19090 $net.202:19090)
# The fleet by class: first address, count, and the simulator's options.
healthy=(1 24)
slow=(41 12 --latency 500)   # five replies 0.5 s late: a probe of 2.5 s
devices=36
scrape_seconds=60

work=$(mktemp -d)
pids=()
sim_pids=()

clean_up() {
  local pid
  for pid in "${pids[@]}" "${sim_pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}" "${sim_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap clean_up EXIT
trap 'exit 130' INT TERM

poll_seconds=0.5
give_up_at=200
# shellcheck source=tests/prometheus_helpers.sh
source "$(dirname "$0")/prometheus_helpers.sh"

# The simulators run in the foreground of their own job: what they say as
# they stop (their connections, and those that waited) goes to their logs.
start_sims() {
  local class
  for class in healthy slow; do
    local -n spec=$class
    "$sim" --listen "$net.${spec[0]}" --devices "${spec[1]}" "${spec[@]:2}" 2>"$work/sim-$class.log" &
    sim_pids+=($!)
    eventually 10 grep -q 'listening' "$work/sim-$class.log" || fail "pexu-sim ($class) did not start"
  done
}

start_exporter() {
  "$exporter" --web.listen-address="$exporter_at" 2>"$work/exporter.log" &
  pids+=($!)
  eventually 20 curl --noproxy '*' -sf --max-time 2 -o /dev/null "http://$exporter_at/-/healthy" ||
    fail "pexu-exporter does not answer on $exporter_at"
}

# The pair's one configuration, each device labelled with its class.
scrape_config() {
  local class i
  cat <<EOF
global:
  scrape_interval: 5s
  scrape_timeout: 5s
  external_labels: {monitor: pexu-ha}
scrape_configs:
  - job_name: pexu
    metrics_path: /probe
    static_configs:
EOF
  for class in healthy slow; do
    local -n spec=$class
    local targets=()
    for ((i = 0; i < spec[1]; i++)); do targets+=("$net.$((spec[0] + i))"); done
    echo "      - targets: [$(IFS=,; echo "${targets[*]}")]"
    echo "        labels: {class: $class}"
  done
  cat <<EOF
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: $exporter_at
EOF
}

start_pair() {
  local i
  scrape_config >"$work/pair.yml"
  for i in 0 1; do
    prometheus --config.file="$work/pair.yml" --storage.tsdb.path="$work/data-$i" \
      --web.listen-address="${pair_at[$i]}" 2>"$work/prometheus-$i.log" &
    pids+=($!)
  done
  for i in 0 1; do
    eventually 30 curl --noproxy '*' -sf --max-time 2 -o /dev/null "http://${pair_at[$i]}/-/ready" ||
      fail "prometheus is not ready on ${pair_at[$i]}"
  done
}

# own_metrics: the exporter's own metrics, in one answer: every series of
# the probes' counts summed, and the requests in flight less this one.
own_metrics() {
  curl --noproxy '*' -sf --max-time 5 "http://$exporter_at/metrics" | awk '
    /^pexu_exporter_probes_total\{/ { probes += $2; if ($1 ~ /outcome="device_busy"/) busy += $2 }
    /^pexu_exporter_probes_joined_total\{/ { joined += $2 }
    /^pexu_exporter_http_requests_in_flight / { in_flight = $2 - 1 }
    END { printf "%d %d %d %d\n", probes, joined, busy, in_flight }'
}

# sim_report CLASS FIELD LINE: from the simulator's LINE-th report "pexu-sim:
# N connections, W waited for their device" (on SIGUSR1, and as it stops),
# N (FIELD 2) or W (FIELD 4).
sim_report() {
  awk -v f="$2" -v n="$3" '/^pexu-sim: [0-9]+ connections, [0-9]+ waited/ && ++seen == n { print $f }' \
    "$work/sim-$1.log"
}

reported() { [[ -n $(sim_report "$1" 2 1) ]]; }

start_sims
start_exporter
start_pair
sleep "$scrape_seconds"

# Every scrape of both servers up, every probe of every device successful.
range=$((scrape_seconds + 60))s
for at in "${pair_at[@]}"; do
  query_is_at "$at" "count(count_over_time(up{job=\"pexu\"}[$range]) >= 8)" "$devices" ||
    fail "$at did not scrape every device eight times: $(query_at "$at" "count_over_time(up{job=\"pexu\"}[$range])" instance | tr '\n' ' ')"
  query_is_at "$at" "count(min_over_time(up{job=\"pexu\"}[$range]) == 1)" "$devices" ||
    fail "$at: scrapes that were not up: $(query_at "$at" "min_over_time(up{job=\"pexu\"}[$range]) < 1" instance | tr '\n' ' ')"
  query_is_at "$at" "count(min_over_time(pexu_probe_success[$range]) == 1)" "$devices" ||
    fail "$at: failed probes: $(query_at "$at" "min_over_time(pexu_probe_success[$range]) < 1" instance | tr '\n' ' ')"
done

# The simulators' connections so far, then the exporter's counts: every
# connection is a session of a probe counted by then or still in flight.
for pid in "${sim_pids[@]}"; do kill -USR1 "$pid"; done
for class in healthy slow; do
  eventually 10 reported "$class" || fail "pexu-sim ($class) did not report on SIGUSR1"
done
read -r probes joined busy in_flight < <(own_metrics)
sessions=0
for class in healthy slow; do sessions=$((sessions + $(sim_report "$class" 2 1))); done
((busy == 0)) || fail "$busy probes failed at device_busy"
((joined > 0)) || fail "no probe joined another's session ($probes probes, $sessions sessions)"
((sessions + joined <= probes + in_flight)) ||
  fail "$sessions device sessions and $joined joined probes for $probes probes ($in_flight in flight)"
((sessions < probes)) || fail "$sessions device sessions for $probes probes: none shared"

# No device ever held two connections at once, to the end.
for i in 0 1; do kill -TERM "${pids[$((i + 1))]}"; wait "${pids[$((i + 1))]}" || true; done
for pid in "${sim_pids[@]}"; do kill -TERM "$pid"; wait "$pid" || true; done
sim_pids=()
for class in healthy slow; do
  waited=$(sim_report "$class" 4 2)
  [[ -n $waited ]] || fail "pexu-sim ($class) did not report as it stopped"
  [[ $waited == 0 ]] || fail "$waited connections to $class devices waited for their device: the exporter held two at once"
done

echo "prometheus_ha_test: $devices devices scraped by an HA pair for ${scrape_seconds} s, every scrape up and successful; $probes probes, $joined joined, $sessions device sessions, none waiting for its device"
