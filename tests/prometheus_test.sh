#!/usr/bin/env bash
# A real Prometheus server scrapes pexu-exporter for a fleet of 20 simulated
# devices on two sites, with the multi-target relabelling of docs/exporter.md, and
# the exporter's own metrics; it loads the rules of mixin/ as shipped. Every
# device must come up with a successful probe under its own instance label;
# a device started and stopped with pexu-remote must show in Prometheus the
# same channel and output counts as pexu-remote's get_status prints, and
# the other devices none; after pexu-remote's reset_counters the counters'
# increase() stays non-negative; every rule's health must be ok and every
# expression of the mixin's dashboard must return data; the exporter must
# end with status 0 on SIGTERM.
#
# Usage: tests/prometheus_test.sh PEXU_EXPORTER PEXU_SIM PEXU_REMOTE
#
# Exits 77 (skipped) when prometheus, curl or jq is missing (scripts/setup.sh
# installs them). curl goes straight to the loopback addresses, never
# through a proxy the environment may name. Everything it starts listens on
# loopback and is stopped however the test ends; its files live in one
# temporary folder, removed at the end.
set -euo pipefail

usage="usage: prometheus_test.sh PEXU_EXPORTER PEXU_SIM PEXU_REMOTE"
exporter=${1:?$usage}
sim=${2:?$usage}
remote=${3:?$usage}
mixin=$(cd "$(dirname "$0")/../mixin" && pwd)
for tool in prometheus curl jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh)"; exit 77; }
done

devices=20
first_serial=5001
# Devices 1 to 10 on site hall-1, the others on hall-2.
site_of() { echo "hall-$((($1 - 1) / 10 + 1))"; }
# This test's loopback block, 127.253-254.N.0/24, chosen by a checksum of the
# build folder, so that the plain and the ASan build can run it at the same
# time. The C++ tests' addresses (tests/harness.h) lie in 127.10-249, and the
# exporter's package test uses 127.252.83. Devices on .1 to .20, the
# exporter on .200, Prometheus on .201; their ports are neither the
# exporter's default nor Prometheus' own, which a running service may hold
# on every address.
sum=$(cd "$(dirname "$exporter")" && pwd | cksum | cut -d' ' -f1)
net=127.$((253 + sum % 2)).$((sum / 2 % 256))
exporter_at=$net.200:19830
prometheus_at=$net.201:19090
device_address() { echo "$net.$1"; }

work=$(mktemp -d)
sim_pid_file=$work/sim.pid
exporter_pid=
prometheus_pid=

# Stops whatever was started, by its PID, and removes the folder.
clean_up() {
  local pid
  for pid in "$prometheus_pid" "$exporter_pid" "$(cat "$sim_pid_file" 2>/dev/null)"; do
    [[ -n $pid ]] || continue
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "$prometheus_pid" "$exporter_pid"; do
    [[ -n $pid ]] && wait "$pid" 2>/dev/null || true
  done
  # pexu-sim in the background is not our child: wait until it has gone.
  for _ in $(seq 50); do [[ -e $sim_pid_file ]] || break; sleep 0.1; done
  rm -rf "$work"
}
trap clean_up EXIT
trap 'exit 130' INT TERM

fail_logs=(sim.log exporter.log prometheus.log)
fail_lines=15
give_up_at=105
# shellcheck source=tests/prometheus_helpers.sh
source "$(dirname "$0")/prometheus_helpers.sh"

start_programs() {
  "$sim" --listen "$(device_address 1)" --devices "$devices" --serial "$first_serial" --rate 20 \
    --background --pid-file "$sim_pid_file" >/dev/null 2>"$work/sim.log" || fail "pexu-sim did not start"

  "$exporter" --web.listen-address="$exporter_at" 2>"$work/exporter.log" &
  exporter_pid=$!
  eventually 20 curl --noproxy '*' -sf --max-time 2 -o /dev/null "http://$exporter_at/-/healthy" ||
    fail "pexu-exporter does not answer on $exporter_at"

  local site_targets=() i
  for ((i = 1; i <= devices; i++)); do
    site_targets+=("      - {targets: [$(device_address "$i")], labels: {site: $(site_of "$i")}}")
  done
  cat >"$work/prometheus.yml" <<EOF
global:
  scrape_interval: 1s
  scrape_timeout: 1s
  evaluation_interval: 1s
rule_files: [$mixin/alerts.yml, $mixin/rules.yml]
scrape_configs:
  - job_name: pexu-exporter
    static_configs: [{targets: ['$exporter_at']}]
  - job_name: pexu
    metrics_path: /probe
    params: {module: [default]}
    static_configs:
$(printf '%s\n' "${site_targets[@]}")
    relabel_configs:
      - source_labels: [__address__]
        target_label: __param_target
      - source_labels: [__param_target]
        target_label: instance
      - target_label: __address__
        replacement: $exporter_at
EOF
  prometheus --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
    --web.listen-address="$prometheus_at" 2>"$work/prometheus.log" &
  prometheus_pid=$!
  eventually 30 curl --noproxy '*' -sf --max-time 2 -o /dev/null "http://$prometheus_at/-/ready" ||
    fail "prometheus is not ready on $prometheus_at"
}

# Every device up, probed successfully, under its own instance with its own
# serial number.
check_fleet_is_up() {
  eventually 30 query_is 'count(up{job="pexu"} == 1)' "$devices" ||
    fail "not every target up: $(query 'up{job="pexu"} == 0' instance | tr '\n' ' ')"
  eventually 20 query_is 'count(pexu_probe_success == 1)' "$devices" ||
    fail "not every probe successful: $(query 'pexu_probe_success == 0' instance | tr '\n' ' ')"
  local expected i
  expected=$(for ((i = 1; i <= devices; i++)); do
    echo "$(device_address "$i") $((first_serial + i - 1)) 1"
  done | sort -V)
  local got
  got=$(query pexu_device_info instance serial_number)
  [[ $got == "$expected" ]] || fail "serial numbers by instance differ:
$(diff <(echo "$expected") <(echo "$got") || true)"
}

# The counts as Prometheus holds them for INSTANCE and as pexu-remote's
# terse get_status prints them: "channel N COUNT" and "output N COUNT" lines.
counts_in_prometheus() {
  query "pexu_channel_objects_total{instance=\"$1\"}" channel | sed 's/^/channel /'
  query "pexu_output_objects_total{instance=\"$1\"}" output | sed 's/^/output /'
}
counts_of_get_status() {
  # running signal_ok latest_error CHANNELS count... OUTPUTS (number count)...
  local -a f
  read -r -a f <<<"$1"
  local channels=${f[3]} i
  for ((i = 1; i <= channels; i++)); do echo "channel $i ${f[3 + i]}"; done
  local at=$((4 + channels)) outputs=${f[4 + channels]}
  for ((i = 0; i < outputs; i++)); do echo "output ${f[at + 1 + 2 * i]} ${f[at + 2 + 2 * i]}"; done
}
counts_match() { [[ $(counts_in_prometheus "$1") == "$2" ]]; }

# Starts one device, waits until Prometheus sees it run, stops it, and
# compares the counts it then holds with pexu-remote's.
check_counts_of_a_started_device() {
  local device status expected
  device=$(device_address 7)
  "$remote" -a "$device" start || fail "pexu-remote start on $device: status $?"
  eventually 20 query_is "pexu_running{instance=\"$device\"}" 1 ||
    fail "Prometheus does not see $device running"
  eventually 20 query_is "count(pexu_output_objects_total{instance=\"$device\"} > 0)" 4 ||
    fail "the output counts of $device do not move in Prometheus"
  "$remote" -a "$device" stop || fail "pexu-remote stop on $device: status $?"
  status=$("$remote" -a "$device" get_status) || fail "pexu-remote get_status on $device: status $?"
  expected=$(counts_of_get_status "$status")
  [[ $(wc -l <<<"$expected") == 8 ]] && awk '$3 == 0 { exit 1 }' <<<"$expected" ||
    fail "unexpected get_status of a device that ran: '$status'"
  eventually 20 counts_match "$device" "$expected" ||
    fail "counts of $device in Prometheus differ from get_status ('$status'):
$(diff <(echo "$expected") <(counts_in_prometheus "$device") || true)"
  query_is "pexu_running{instance=\"$device\"}" 0 || fail "$device still running in Prometheus"
  # The other devices never ran: all their counts are there, and zero.
  query_is "count(pexu_output_objects_total{instance!=\"$device\"} == 0)" $((4 * (devices - 1))) &&
    query_is "count(pexu_channel_objects_total{instance!=\"$device\"} == 0)" $((4 * (devices - 1))) ||
    fail "counts of other devices moved: $(query "pexu_output_objects_total{instance!=\"$device\"} != 0" instance | tr '\n' ' ')"
}

# pexu-remote's reset_counters sets the device's counts back to 0: a counter
# reset to Prometheus, whose increase() over a window holding it stays
# non-negative on every channel and output.
check_increase_after_reset_counters() {
  local device
  device=$(device_address 7)
  "$remote" -a "$device" reset_counters || fail "pexu-remote reset_counters on $device: status $?"
  eventually 20 query_is "sum(pexu_channel_objects_total{instance=\"$device\"})" 0 ||
    fail "Prometheus does not see the counts of $device reset"
  local window=1m
  query_is "count(increase(pexu_channel_objects_total{instance=\"$device\"}[$window]) >= 0)" 4 &&
    query_is "count(increase(pexu_output_objects_total{instance=\"$device\"}[$window]) >= 0)" 4 ||
    fail "increase() after reset_counters: $(query "increase(pexu_channel_objects_total{instance=\"$device\"}[$window])" channel | tr '\n' ' ')"
}

# Every alerting and recording rule of the mixin has been evaluated, and
# its health is ok.
rules_healthy() {
  local health
  health=$(curl --noproxy '*' -sf --max-time 5 "http://$prometheus_at/api/v1/rules" |
    jq -r '[.data.groups[].rules[]] | "\(length) \(map(.health) | unique | join(","))"') || return 1
  [[ $health == "$1 ok" ]]
}
check_rules_are_healthy() {
  local rules
  rules=$(cat "$mixin/alerts.yml" "$mixin/rules.yml" | grep -cE '^ *- (alert|record):')
  eventually 20 rules_healthy "$rules" ||
    fail "the mixin's rules are not all loaded and ok: $(curl --noproxy '*' -s "http://$prometheus_at/api/v1/rules" |
      jq -c '[.data.groups[].rules[] | select(.health != "ok") | {name, health, lastError}]')"
}

# Every expression of the dashboard returns data for site hall-1 and the
# device that ran, its variables filled in as Grafana would.
has_data() { [[ -n $(query "$1") ]]; }
check_dashboard_returns_data() {
  local expr filled count=0
  while IFS= read -r expr; do
    filled=${expr//'$__rate_interval'/1m}
    filled=${filled//'$site'/hall-1}
    filled=${filled//'$instance'/$(device_address 7)}
    eventually 20 has_data "$filled" || fail "the dashboard's $expr returns no data (as $filled)"
    count=$((count + 1))
  done < <(jq -r '.. | objects | .expr? | strings' "$mixin/dashboards/pexu-fleet.json")
  ((count > 0)) || fail "no expression in the dashboard"
  echo "prometheus_test: $count dashboard expressions return data"
}

# The exporter ends cleanly on SIGTERM after serving Prometheus (a leak or
# a fault found under a sanitizer shows as a status other than 0).
check_exporter_stops_cleanly() {
  kill -TERM "$prometheus_pid"
  wait "$prometheus_pid" || true
  prometheus_pid=
  kill -TERM "$exporter_pid"
  local status=0
  wait "$exporter_pid" || status=$?
  exporter_pid=
  ((status == 0)) || fail "pexu-exporter ended with status $status on SIGTERM"
}

start_programs
check_fleet_is_up
check_counts_of_a_started_device
check_increase_after_reset_counters
check_rules_are_healthy
check_dashboard_returns_data
check_exporter_stops_cleanly
echo "prometheus_test: $devices devices up and probed through Prometheus; counts match pexu-remote; the mixin's rules ok"
