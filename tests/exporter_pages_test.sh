#!/usr/bin/env bash
# pexu-exporter's pages in a real browser (Debian's chromium, headless): a
# simulated device, probes that succeed, one that fails, and one whose
# target is a script. The landing page lists the recent probes and the
# failure; the script's target shows as text and runs nothing (the page's
# title stays, no marker element appears); the links of the rows, followed
# from the page the browser built, open the log of their own target.
#
# Usage: tests/exporter_pages_test.sh PEXU_EXPORTER PEXU_SIM
#
# Exits 77 (skipped) when chromium, curl or jq is missing (scripts/setup.sh
# installs them). Everything listens on loopback in 127.234.N.0/24 (N from
# 100 to 199, by a checksum of the build folder) and is stopped by its PID.
set -euo pipefail

usage="usage: exporter_pages_test.sh PEXU_EXPORTER PEXU_SIM"
exporter=$(realpath "${1:?$usage}")
sim=$(realpath "${2:?$usage}")
for tool in chromium curl jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh)"; exit 77; }
done

sum=$(cd "$(dirname "$exporter")" && pwd | cksum | cut -d' ' -f1)
net=127.234.$((100 + sum % 100))
web=$net.200:19834
work=$(mktemp -d)
exporter_pid=
sim_pid_file=$work/sim.pid

clean_up() {
  [[ -n $exporter_pid ]] && kill -TERM "$exporter_pid" 2>/dev/null && wait "$exporter_pid" 2>/dev/null || true
  [[ -e $sim_pid_file ]] && kill -TERM "$(cat "$sim_pid_file")" 2>/dev/null || true
  for _ in $(seq 50); do [[ -e $sim_pid_file ]] || break; sleep 0.1; done
  rm -rf "$work"
}
trap clean_up EXIT
trap 'exit 130' INT TERM

fail_logs=(exporter.log)
# shellcheck source=tests/prometheus_helpers.sh
source "$(dirname "$0")/prometheus_helpers.sh"
cd "$work"

# The browser as a test drives it: no network beyond the page, no updates,
# no sync, a profile of its own; it prints the page it built.
browse() {  # URL [FLAG...]
  local url=$1
  shift
  timeout 90 chromium --headless --no-sandbox --disable-gpu --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$(mktemp -d "$work/profile.XXXXXX")" "$@" "$url" 2>>"$work/chromium.log"
}
dom() { browse "$1" --dump-dom; }

"$sim" --listen "$net.1" --devices 1 --background --pid-file "$sim_pid_file" >/dev/null ||
  fail "pexu-sim did not start"
"$exporter" --web.listen-address="$web" --history.limit=10 2>"$work/exporter.log" &
exporter_pid=$!
get() { curl --noproxy '*' -s --max-time 10 "$@"; }
eventually 20 get -o /dev/null "http://$web/-/healthy" || fail "the exporter does not answer"

# A script as the target: refused (not a host name), listed, never run.
script="<script>document.title='owned';document.write('<p id=\"marker\">ran</p>')</script>"
encoded=$(jq -rn --arg s "$script" '$s|@uri')
[[ $(get -o /dev/null -w '%{http_code}' "http://$web/probe?target=$encoded") == 400 ]] ||
  fail "the script's target was not refused"
for _ in 1 2; do
  get "http://$web/probe?target=$net.1" | grep -qx 'pexu_probe_success 1' || fail "$net.1 failed"
done
get "http://$web/probe?target=$net.50" | grep -qx 'pexu_probe_success 0' ||
  fail "$net.50, where nobody listens, did not fail"

page=$(dom "http://$web/") || fail "chromium could not load the landing page"
echo "$page" >landing.html
grep -q '<title>PEXU exporter</title>' <<<"$page" || fail "the landing page's title changed"
grep -qF '<p id="marker">' <<<"$page" && fail "the script's target ran"
grep -qF "&lt;script&gt;document.title='owned';document.write('&lt;p id=\"marker\"&gt;ran&lt;/p&gt;')&lt;/script&gt;" <<<"$page" ||
  fail "the script's target is not shown as text"
# The rows: three probes and the refusal in the recent list, the failure apart.
recent=$(sed -n '/<table id="recent">/,/<\/table>/p' landing.html)
failures=$(sed -n '/<table id="failures">/,/<\/table>/p' landing.html)
[[ $(grep -c "<td>$net.1</td><td>default</td><td>success</td>" <<<"$recent") == 2 ]] ||
  fail "the recent list lacks the two successes"
grep -q "<td>$net.50</td><td>default</td><td class=\"failed\">failed: connect</td>" <<<"$recent" ||
  fail "the recent list lacks the failure"
grep -q "<td>$net.50</td><td>default</td><td>connect</td><td>the connection was refused</td><td class=\"failed\">still failing</td>" <<<"$failures" ||
  fail "the failures lack $net.50"
grep -q "$net.1" <<<"$failures" && fail "a device that never failed is among the failures"

# Each link, as the browser has it, opens the log of its own row.
href_of() {  # ROWS TARGET-TEXT
  grep -F "<td>$2</td>" <<<"$1" | head -1 | sed -n 's/.*href="\([^"]*\)".*/\1/p' | sed 's/&amp;/\&/g'
}
link=$(href_of "$failures" "$net.50")
[[ $link == "logs?target=$net.50&module=default" ]] || fail "the failure's link is '$link'"
log=$(dom "http://$web/$link") || fail "chromium could not load $link"
grep -q "Last failure (" <<<"$log" && grep -q "probe of target \"$net.50\" with module \"default\"" <<<"$log" &&
  grep -q "probe failed at step connect after .*: the connection was refused" <<<"$log" ||
  fail "the failure's log: $log"
link=$(href_of "$recent" "$net.1")
log=$(dom "http://$web/$link") || fail "chromium could not load $link"
grep -q "probe of target \"$net.1\" with module \"default\"" <<<"$log" &&
  grep -q "get_status answered: " <<<"$log" && grep -q "probe succeeded in " <<<"$log" ||
  fail "the success's log: $log"
link=$(href_of "$recent" "$(sed 's/</\&lt;/g; s/>/\&gt;/g' <<<"$script")")
[[ -n $link ]] || fail "the script's row has no link"
log=$(dom "http://$web/$link") || fail "chromium could not load $link"
grep -qF '<p id="marker">' <<<"$log" && fail "the script's target ran in its log"
grep -qF "refused: 400 target &quot;&lt;script&gt;" <<<"$log" ||
  grep -qF "refused: 400 target \"&lt;script&gt;" <<<"$log" || fail "the script's log: $log"

# A look for the eye, when asked (not kept).
if [[ -n ${PAGES_SCREENSHOT:-} ]]; then
  browse "http://$web/" --window-size=1280,800 --screenshot="$PAGES_SCREENSHOT" >/dev/null
fi
echo "PASS"
