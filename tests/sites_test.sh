#!/usr/bin/env bash
# Many sites, one view, with the real programs: three sites (a, b, c) of 24
# simulated units each, every site with its own pexu-exporter and its own
# Prometheus in agent mode (the mixin's sites/agent.yml, with the site's
# name as external label) writing into one VictoriaMetrics; vmalert
# evaluates the mixin's rules there and sends to Alertmanager (the mixin's
# alertmanager.yml), whose webhook goes to a receiver of the test. The
# rules' `for:`, the hold of PexuSiteDown and Alertmanager's waits are
# shortened in the test's copies; everything else is as shipped.
#
#   - every unit of every site is in the centre with its site, and every
#     expression of the dashboard returns data for each site;
#   - site b's link (a relay between its agent and the centre) is cut for
#     two minutes: the centre raises PexuSiteNotReporting for b, and once
#     the link is back it holds every sample that b's agent scraped
#     meanwhile, none missing and none twice (each series of a target has a
#     sample at each of that target's scrapes, `up` one per scrape interval);
#   - meanwhile one unit of site a is switched off: one notification naming
#     a, the unit and the failed step "connect", no sooner than the alert's
#     `for:` and within it plus group_wait and the delays of the way; then
#     all units of site c at once: one PexuSiteDown notification for c and
#     none of its units' alerts; each resolved when the units are back;
#   - the receiver got exactly those notifications, no other.
#
# Usage: tests/sites_test.sh PEXU_EXPORTER PEXU_SIM
#
# Exits 77 (skipped) when prometheus, victoria-metrics, vmalert,
# prometheus-alertmanager, curl, jq or python3 is missing (scripts/setup.sh
# installs them). Everything listens on loopback, in the block
# 127.3.4N.0/22 (N from a checksum of the build folder: the units of site s
# on 127.3.(4N+s).1-24, the servers on 127.3.(4N+3).*), and is stopped by
# its PID however the test ends. It takes about four minutes.
set -euo pipefail

usage="usage: sites_test.sh PEXU_EXPORTER PEXU_SIM"
exporter=${1:?$usage}
sim=${2:?$usage}
for tool in prometheus victoria-metrics vmalert prometheus-alertmanager curl jq python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh)"; exit 77; }
done
here=$(cd "$(dirname "$0")" && pwd)
mixin=$here/../mixin

sum=$(cd "$(dirname "$exporter")" && pwd | cksum | cut -d' ' -f1)
block=$((4 * (sum % 64)))
sites=(a b c)
units=24
servers=127.3.$((block + 3))
centre_at=$servers.40:18428    # VictoriaMetrics
vmalert_at=$servers.41:18880
alertmanager_at=$servers.42:19093
webhook_at=$servers.43:15001
link_at=$servers.30:18428      # site b's link to the centre
interval=2                     # seconds between scrapes
cut_seconds=120

work=$(mktemp -d)
pids=()
sim_pid_files=()
prometheus_at=$centre_at
give_up_at=840
source "$here/prometheus_helpers.sh"

trap stop_started EXIT
trap 'exit 130' INT TERM

site_index() { local i; for i in "${!sites[@]}"; do [[ ${sites[i]} == "$1" ]] && echo "$i"; done; }
unit_address() { echo "127.3.$((block + $(site_index "$1"))).$2"; }
exporter_at() { echo "$servers.$((10 + $(site_index "$1"))):19830"; }
agent_at() { echo "$servers.$((20 + $(site_index "$1"))):19090"; }
ready() { curl --noproxy '*' -sf --max-time 2 -o /dev/null "http://$1"; }
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# start_sim NAME FIRST_ADDRESS COUNT: a simulator in the background.
start_sim() {
  local file=$work/sim-$1.pid
  [[ " ${sim_pid_files[*]} " == *" $file "* ]] || sim_pid_files+=("$file")
  "$sim" --listen "$2" --devices "$3" --background --pid-file "$file" >/dev/null \
    2>>"$work/sim-$1.log" || fail "pexu-sim $1 did not start"
}
stop_sim() {
  local file=$work/sim-$1.pid
  kill -TERM "$(cat "$file")"
  for _ in $(seq 100); do [[ -e $file ]] || return 0; sleep 0.1; done
  fail "pexu-sim $1 did not stop"
}

# Site a's first unit has a simulator of its own, to be switched off alone.
start_sites() {
  local site
  start_sim a-1 "$(unit_address a 1)" 1
  start_sim a "$(unit_address a 2)" $((units - 1))
  start_sim b "$(unit_address b 1)" "$units"
  start_sim c "$(unit_address c 1)" "$units"
  for site in "${sites[@]}"; do
    "$exporter" --web.listen-address="$(exporter_at "$site")" 2>"$work/exporter-$site.log" &
    pids+=($!)
    agent_config "$site" >"$work/agent-$site.yml"
    prometheus --enable-feature=agent --config.file="$work/agent-$site.yml" \
      --storage.agent.path="$work/agent-$site" --web.listen-address="$(agent_at "$site")" \
      2>"$work/agent-$site.log" &
    pids+=($!)
  done
}

# The shipped agent configuration, made the test's: the site's name, its
# units and exporter, the centre (site b's through its link), scrapes every
# $interval seconds and a write every second.
agent_config() {
  local site=$1 targets i centre=$centre_at
  [[ $site == b ]] && centre=$link_at
  for ((i = 1; i <= units; i++)); do targets+="${targets:+, }$(unit_address "$site" "$i")"; done
  sed -e "s/scrape_interval: 60s/scrape_interval: ${interval}s/" \
    -e "s/scrape_timeout: 10s/scrape_timeout: ${interval}s/" \
    -e "s/site: hall-1 /site: $site /" \
    -e "s|file_sd_configs:|static_configs:|" \
    -e "s|- files: \[/etc/prometheus/pexu/\*.yml\]|- targets: [$targets]|" \
    -e "s/127.0.0.1:9830/$(exporter_at "$site")/" \
    -e "s|url: http://[^/]*:8428/api/v1/write|&\n    queue_config: {batch_send_deadline: 1s, min_backoff: 100ms, max_backoff: 1s}|" \
    -e "s|http://[^/]*:8428|http://$centre|" \
    "$mixin/sites/agent.yml"
}

# The centre: VictoriaMetrics, vmalert with the test's copy of the rules,
# Alertmanager with the test's copy of its configuration, the receiver.
start_centre() {
  victoria-metrics -httpListenAddr="$centre_at" -storageDataPath="$work/centre" \
    -search.latencyOffset=1s -retentionPeriod=1d >"$work/centre.log" 2>&1 &
  pids+=($!)
  shortened_rules >"$work/alerts.yml"
  alertmanager_config >"$work/alertmanager.yml"
  python3 "$here/webhook_receiver.py" "${webhook_at%:*}" "${webhook_at#*:}" "$work/notifications" \
    2>"$work/webhook.log" &
  pids+=($!)
  prometheus-alertmanager --config.file="$work/alertmanager.yml" --storage.path="$work/alertmanager" \
    --web.listen-address="$alertmanager_at" --cluster.listen-address= 2>"$work/alertmanager.log" &
  pids+=($!)
  vmalert -rule="$work/alerts.yml" -rule="$mixin/rules.yml" -datasource.url="http://$centre_at" \
    -remoteWrite.url="http://$centre_at" -notifier.url="http://$alertmanager_at" \
    -evaluationInterval=${interval}s -datasource.queryStep=10s -httpListenAddr="$vmalert_at" \
    >"$work/vmalert.log" 2>&1 &
  pids+=($!)
}

# The mixin's alerts with every wait shortened: a unit's `for:` 5m to 20s,
# the site's 4m to 12s and its hold of 2m to 8s, the silent site's 2m to 6s.
shortened_rules() {
  sed -e 's/for: 5m/for: 20s/' -e 's/for: 10m/for: 40s/' -e 's/for: 4m/for: 12s/' \
    -e 's/for: 2m/for: 6s/' -e 's/\[2m:1m\]/[8s:1s]/' "$mixin/alerts.yml"
}
alertmanager_config() {
  sed -e 's/group_wait: 30s/group_wait: 1s/' -e 's/group_interval: 5m/group_interval: 2s/' \
    -e 's/repeat_interval: 4h/repeat_interval: 1h/' \
    -e "s|url: http://127.0.0.1:5001/pexu|url: http://$webhook_at/pexu|" "$mixin/alertmanager.yml"
}

# The link of site b: cut when its relay stops, back when it runs again.
link_pid=
link_up() {
  python3 "$here/tcp_relay.py" "${link_at%:*}" "${link_at#*:}" "${centre_at%:*}" "${centre_at#*:}" \
    2>>"$work/link.log" &
  link_pid=$!
  pids+=("$link_pid")
}
link_down() { kill -TERM "$link_pid" && wait "$link_pid" || true; }

# notifications: one line per notification received: status, alert name,
# site, and the instance and failed step of each alert in it that has an
# instance.
notifications() {
  [[ -e $work/notifications ]] || return 0
  jq -r '[.status, .groupLabels.alertname, .groupLabels.site,
          (.alerts[] | select(.labels.instance) | .labels.instance,
           ((.annotations.description // "" | capture("step \"(?<s>[a-z_]+)\"").s) // "-"))]
         | join(" ")' "$work/notifications"
}
notified() { notifications | grep -qxF "$1"; }

# ------------------------------------------------------------------ the test
start_sites
link_up
start_centre
for at in "$centre_at/health" "$vmalert_at/health" "$alertmanager_at/-/ready" \
  "$(agent_at a)/-/ready" "$(agent_at b)/-/ready" "$(agent_at c)/-/ready"; do
  eventually 30 ready "$at" || fail "nothing ready at $at"
done

# by_site_is EXPR EXPECTED: EXPR's value by site is EXPECTED ("SITE VALUE"
# lines).
by_site_is() { [[ $(query "$1" site) == "$2" ]]; }

# Every unit of every site in the centre, each with its site; its probes
# successful.
expected_sites=$(printf "%s $units\n" "${sites[@]}")
eventually 60 by_site_is 'count by (site) (up{job="pexu"} == 1)' "$expected_sites" ||
  fail "units up in the centre by site: $(query 'count by (site) (up{job="pexu"} == 1)' site | tr '\n' ' ')"
eventually 20 by_site_is 'count by (site) (pexu_probe_success == 1)' "$expected_sites" ||
  fail "successful probes by site: $(query 'count by (site) (pexu_probe_success == 1)' site | tr '\n' ' ')"

# The dashboard against the centre: every expression returns data for each
# site and a unit of it, and the panel by site shows every site.
has_data() { [[ -n $(query "$1") ]]; }
while IFS= read -r expr; do
  for site in "${sites[@]}"; do
    filled=${expr//'$__rate_interval'/1m}
    filled=${filled//'$site'/$site}
    filled=${filled//'$instance'/$(unit_address "$site" 7)}
    eventually 40 has_data "$filled" || fail "the dashboard's $expr returns nothing for site $site"
  done
done < <(jq -r '.. | objects | .expr? | strings' "$mixin/dashboards/pexu-fleet.json")
eventually 30 by_site_is 'count by (site) (sum by (site) (site:pexu_channel_objects:rate5m{site=~".*"}))' \
  "$(printf '%s 1\n' "${sites[@]}")" || fail "the dashboard's panel by site does not show every site"

# Site b's link cut.
cut_at=$(now_ms)
link_down

# Site a: one unit switched off. Its notification comes no sooner than the
# alert's 20 s and within them, group_wait and the delays of the way.
off_unit=$(unit_address a 1)
off_at=$SECONDS
stop_sim a-1
eventually 45 notified "firing PexuDeviceProbeFailing a $off_unit connect" ||
  fail "no notification for the unit $off_unit switched off: $(notifications | tr '\n' ';')"
((SECONDS - off_at >= 20)) || fail "the unit's alert came $((SECONDS - off_at)) s after it went off, before its for:"
start_sim a-1 "$off_unit" 1
eventually 30 notified "resolved PexuDeviceProbeFailing a $off_unit connect" ||
  fail "no resolved notification for $off_unit: $(notifications | tr '\n' ';')"

# Site c: every unit switched off at once; after the site's notification,
# long enough for its units' alerts to have fired (they are held back).
stop_sim c
eventually 40 notified 'firing PexuSiteDown c' ||
  fail "no notification for site c: $(notifications | tr '\n' ';')"
sleep 30
start_sim c "$(unit_address c 1)" "$units"
eventually 40 notified 'resolved PexuSiteDown c' ||
  fail "no resolved notification for site c: $(notifications | tr '\n' ';')"

# Site b's link back after two minutes; the centre saw it silent.
left=$((cut_seconds - (SECONDS - off_at)))
((left <= 0)) || sleep "$left"
notified 'firing PexuSiteNotReporting b' ||
  fail "no notification for site b while its link was cut: $(notifications | tr '\n' ';')"
back_at=$(now_ms)
link_up
eventually 60 notified 'resolved PexuSiteNotReporting b' ||
  fail "no resolved notification for site b: $(notifications | tr '\n' ';')"

# Every sample of site b from 10 s before the cut to 10 s after the link
# came back, exported raw from the centre once the agent has caught up:
# each target's `up` every $interval s (none missing, none twice), and
# every other series of the target at exactly those instants.
from=$((cut_at - 10000)) to=$((back_at + 10000))
export_b() {
  curl --noproxy '*' -sf --max-time 30 "http://$centre_at/api/v1/export" \
    --data-urlencode 'match[]={site="b",__name__!~"ALERTS.*|.*:.*"}' \
    --data-urlencode "start=$((from / 1000 - 5))" --data-urlencode "end=$((to / 1000 + 30))" \
    >"$work/b.jsonl"
}
caught_up() {
  export_b || return 1
  jq -se --argjson to "$to" 'map(select(.metric.__name__ == "up")) |
    length == 25 and all(.timestamps | max > $to + 2000)' "$work/b.jsonl" >/dev/null
}
wait_ms=$((to - $(now_ms)))
((wait_ms <= 0)) || sleep $((wait_ms / 1000 + 1))
eventually 60 caught_up || fail "the centre never caught up with site b's agent"
export_b
faults=$(jq -sr --argjson from "$from" --argjson to "$to" --argjson step $((interval * 1000)) '
  map({target: .metric.instance, name: .metric.__name__,
       at: [.timestamps[] | select(. >= $from and . <= $to)]})
  | group_by(.target)[]
  | (map(select(.name == "up"))[0].at) as $scrapes
  | (if ($scrapes | length) != ($scrapes | unique | length) then "\(.[0].target): a scrape twice" else empty end),
    ([range(1; $scrapes | length) as $k | $scrapes[$k] - $scrapes[$k - 1]
      | select(. > 1.5 * $step or . < 0.5 * $step)] as $gaps
     | if ($gaps | length) > 0 then "\(.[0].target): scrapes \($gaps) ms apart" else empty end),
    (if (($scrapes | length) + 1) * $step < $to - $from then "\(.[0].target): \($scrapes | length) scrapes" else empty end),
    (.[] | select(.at != $scrapes) | "\(.target) \(.name): \(.at | length) samples, not one at each of \($scrapes | length) scrapes")
' "$work/b.jsonl" | head -20)
[[ -z $faults ]] || fail "site b's history across the cut:
$faults"
scrapes=$(jq -s --argjson from "$from" --argjson to "$to" \
  '[.[] | select(.metric.__name__ == "up") | .timestamps[] | select(. >= $from and . <= $to)] | length' "$work/b.jsonl")

# Exactly the notifications above, no other.
expected="firing PexuDeviceProbeFailing a $off_unit connect
firing PexuSiteDown c
firing PexuSiteNotReporting b
resolved PexuDeviceProbeFailing a $off_unit connect
resolved PexuSiteDown c
resolved PexuSiteNotReporting b"
sleep 5
[[ $(notifications | sort) == "$expected" ]] || fail "the receiver got:
$(notifications | sort)
  not:
$expected"

echo "sites_test: 3 sites of $units units in the centre; site b's link cut for $cut_seconds s and every one of its $scrapes scrapes there once; one unit off, one site down and one site silent notified and resolved"
