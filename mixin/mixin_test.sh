#!/usr/bin/env bash
# Checks the monitoring mixin without a running Prometheus: the rules load
# in `promtool check rules` and in vmalert (`-dryRun`, with the flags of
# sites/vmalert.service), the unit tests of alerts_test.yml and
# rules_test.yml pass (`promtool test rules`), and the dashboard is
# importable JSON whose template variables are the data source, the site
# and the device, whose every panel queries the chosen data source, and
# whose every expression (its variables filled in) is valid PromQL. The
# examples for many sites: alertmanager.yml passes `amtool check-config`
# and its inhibit rule holds back every alert of alerts.yml but the site
# alerts, which are its sources; sites/agent.yml passes `promtool check
# config`.
#
# Usage: mixin/mixin_test.sh
# Exits 77 (skipped) when promtool, amtool, vmalert or jq is missing
# (scripts/setup.sh installs them).
set -euo pipefail

for tool in promtool amtool vmalert jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh)"; exit 77; }
done
cd "$(dirname "$0")"
dashboard=dashboards/pexu-fleet.json
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

promtool check rules alerts.yml rules.yml >"$work/check.out" 2>&1 ||
  fail "promtool check rules: $(cat "$work/check.out")"
promtool test rules alerts_test.yml rules_test.yml >"$work/test.out" 2>&1 ||
  fail "promtool test rules: $(cat "$work/test.out")"

# vmalert as sites/vmalert.service runs it, the rules taken from here.
vmalert_flags=$(sed -n '/^ExecStart=/,/[^\\]$/p' sites/vmalert.service |
  sed -e 's/^ExecStart=//' -e 's/\\$//' | tr -s ' \n' '\n\n' | tail -n +2 |
  sed "s|=/usr/share/pexu-exporter/|=$PWD/|")
[[ $(head -1 <<<"$vmalert_flags") == -rule=$PWD/alerts.yml ]] ||
  fail "sites/vmalert.service: no -rule=/usr/share/pexu-exporter/alerts.yml first"
mapfile -t vmalert_flags <<<"$vmalert_flags"
vmalert -dryRun "${vmalert_flags[@]}" >"$work/vmalert.out" 2>&1 ||
  fail "vmalert -dryRun: $(grep -v 'flag "' "$work/vmalert.out")"

amtool check-config alertmanager.yml >"$work/amtool.out" 2>&1 ||
  fail "amtool check-config: $(cat "$work/amtool.out")"
# The inhibit rule's alert names: the site alerts hold back every other.
inhibit_regex() { sed -n "s/.*$1_matchers: \['alertname=~\"\(.*\)\"'\]/\1/p" alertmanager.yml; }
sources=$(inhibit_regex source) targets=$(inhibit_regex target)
[[ -n $sources && -n $targets ]] || fail "alertmanager.yml: no inhibit rule on alert names"
for alert in $(sed -n 's/^ *- alert: //p' alerts.yml); do
  if [[ $alert == PexuSite* ]]; then
    [[ $alert =~ ^($sources)$ ]] || fail "the site alert $alert inhibits nothing"
  else
    [[ $alert =~ ^($targets)$ ]] || fail "$alert is not held back by a site alert"
  fi
done
promtool check config sites/agent.yml >"$work/agent.out" 2>&1 ||
  fail "promtool check config sites/agent.yml: $(cat "$work/agent.out")"

jq empty "$dashboard" 2>"$work/jq.err" || fail "$dashboard is no JSON: $(cat "$work/jq.err")"
variables=$(jq -r '[.templating.list[].name] | join(" ")' "$dashboard")
[[ $variables == "datasource site instance" ]] || fail "the dashboard's variables are '$variables'"
elsewhere=$(jq -r '[.. | objects | select(has("targets")) | .datasource.uid, .targets[].datasource.uid]
  | map(select(. != "${datasource}")) | length' "$dashboard")
((elsewhere == 0)) || fail "$elsewhere panels or queries do not use the \${datasource} variable"

# Every expression, its variables filled in, as a recording rule for
# promtool to parse.
exprs=$(jq -r '.. | objects | .expr? | strings' "$dashboard")
[[ -n $exprs ]] || fail "the dashboard has no expression"
{
  echo "groups: [{name: dashboard, rules: ["
  while IFS= read -r expr; do
    expr=${expr//'$__rate_interval'/5m}
    expr=${expr//'$site'/hall-1}
    expr=${expr//'$instance'/device}
    printf '  {record: "dashboard:expr", expr: %s},\n' "$(jq -Rn --arg e "$expr" '$e')"
  done <<<"$exprs"
  echo "]}]"
} >"$work/dashboard_rules.yml"
promtool check rules "$work/dashboard_rules.yml" >"$work/exprs.out" 2>&1 ||
  fail "dashboard expressions: $(cat "$work/exprs.out")"

echo "mixin_test: rules checked and unit-tested; $(wc -l <<<"$exprs") dashboard expressions parse; the examples for sites check"
