#!/usr/bin/env bash
# Checks the monitoring mixin without a running Prometheus: the rules load
# in `promtool check rules`, the unit tests of alerts_test.yml and
# rules_test.yml pass (`promtool test rules`), and the dashboard is
# importable JSON whose template variables are the data source, the site
# and the device, whose every panel queries the chosen data source, and
# whose every expression (its variables filled in) is valid PromQL.
#
# Usage: mixin/mixin_test.sh
# Exits 77 (skipped) when promtool or jq is missing (scripts/setup.sh
# installs them).
set -euo pipefail

for tool in promtool jq; do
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

echo "mixin_test: rules checked and unit-tested; $(wc -l <<<"$exprs") dashboard expressions parse"
