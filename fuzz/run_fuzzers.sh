#!/usr/bin/env bash
# Builds the fuzz targets and runs each for a bounded time on a copy of its
# committed corpus, then runs every saved regression input once.
#
#   fuzz/run_fuzzers.sh [BUILD_DIR]        (default: build-fuzz)
#
# Environment:
#   FUZZ_SECONDS   seconds per target (default 60)
#   FUZZ_TARGETS   targets to run, by short name (default: all six)
#   FUZZ_ARGS      extra libFuzzer flags for every run
#   FUZZ_ARTIFACTS folder for crash, timeout and out-of-memory inputs
#                  (default: fuzz/artifacts)
#   JOBS           parallel compile jobs, and targets fuzzed at a time
#                  (default 2)
#
# Exits non-zero when a build fails, a target crashes, a sanitizer reports,
# an input times out or runs out of memory, or a regression input fails.
# The committed corpora are never written to.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build-fuzz}
case "$build_dir" in /*) ;; *) build_dir="$repo/$build_dir" ;; esac
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-"reply config_write key_text request_stream probe_metrics link_machine"}
artifacts=${FUZZ_ARTIFACTS:-"$repo/fuzz/artifacts"}
jobs=${JOBS:-2}

# Longest input worth trying per target: a selector, a code, a 208-byte
# reply and a parameter; a long argument list; a key text with room for
# multi-byte characters; a stream of a few dozen requests; every query's
# reply once with its selector; a conversation of a few steps in small
# pieces.
max_len_of() {
  case "$1" in
    reply) echo 320 ;;
    config_write) echo 512 ;;
    key_text) echo 64 ;;
    request_stream) echo 2048 ;;
    probe_metrics) echo 800 ;;
    link_machine) echo 1024 ;;
    *) echo 1024 ;;
  esac
}

# Configure once; an existing build folder keeps its settings, and is
# configured again first, so that targets added since are known to the
# build (a build of several targets reads its rules before it would).
if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
  CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$repo" -B "$build_dir" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPEXU_FUZZ=ON -DPEXU_BUILD_TESTS=OFF >/dev/null
else
  cmake "$build_dir" >/dev/null
fi
build_targets=()
for t in $targets; do build_targets+=("${t}_fuzzer"); done
cmake --build "$build_dir" --target "${build_targets[@]}" -j"$jobs"

work=$(mktemp -d "${TMPDIR:-/tmp}/pexu-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$artifacts"

# A sanitizer or libFuzzer report in a log, whatever the exit status said.
has_report() {
  grep -qE '^==[0-9]+==ERROR: |ERROR: libFuzzer|runtime error:|invariant failed|^SUMMARY: ' "$1"
}

# Runs one target for its time; its summary line goes to $work/$t.summary,
# its status to $work/$t.status, and on failure the log's end to stderr.
fuzz_target() {
  local t=$1
  local bin="$build_dir/fuzz/${t}_fuzzer" corpus="$work/corpus-$t" log="$work/$t.log"
  mkdir -p "$corpus" "$artifacts/$t"
  if [[ -d "$repo/fuzz/corpus/$t" ]]; then cp -R "$repo/fuzz/corpus/$t/." "$corpus/"; fi
  local rc=0
  # shellcheck disable=SC2086  # FUZZ_ARGS is a list of flags
  "$bin" "$corpus" -max_total_time="$seconds" -max_len="$(max_len_of "$t")" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$t/" ${FUZZ_ARGS:-} >"$log" 2>&1 || rc=$?
  local execs cov result=ok
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  if [[ $rc -ne 0 ]] || has_report "$log"; then
    result="FAILED (exit $rc)"
    tail -n 60 "$log" >&2
  fi
  printf '%-15s executions: %-10s %-22s %s\n' "$t" "${execs:-?}" "${cov:-cov: ?}" "$result" \
    >"$work/$t.summary"
  [[ $result == ok ]] && echo 0 >"$work/$t.status" || echo 1 >"$work/$t.status"
}

# The targets, as many at a time as there are jobs: each fuzzer is one
# process on one core, and each still gets its whole time.
running=0
for t in $targets; do
  if (( running >= jobs )); then
    wait -n || true
    running=$((running - 1))
  fi
  echo "== $t: ${seconds}s" >&2
  fuzz_target "$t" &
  running=$((running + 1))
done
wait

status=0
summary=()
for t in $targets; do
  summary+=("$(cat "$work/$t.summary" 2>/dev/null || echo "$t: no result")")
  [[ $(cat "$work/$t.status" 2>/dev/null) == 0 ]] || status=1
done

# Inputs that once failed, kept under fuzz/regressions/<target>/.
for t in $targets; do
  dir="$repo/fuzz/regressions/$t"
  [[ -d "$dir" ]] || continue
  mapfile -t files < <(find "$dir" -type f ! -name '*.md' | sort)
  [[ ${#files[@]} -gt 0 ]] || continue
  bin="$build_dir/fuzz/${t}_fuzzer"
  log="$work/$t-regressions.log"
  rc=0
  "$bin" -timeout=10 -rss_limit_mb=2048 "${files[@]}" >"$log" 2>&1 || rc=$?
  result=ok
  if [[ $rc -ne 0 ]] || has_report "$log"; then
    result="FAILED (exit $rc)"
    status=1
    tail -n 60 "$log" >&2
  fi
  summary+=("$(printf '%-15s regressions: %-9s %s' "$t" "${#files[@]}" "$result")")
done

printf '%s\n' "${summary[@]}"
if [[ $status -ne 0 ]]; then
  echo "fuzzing failed; inputs that failed are in $artifacts" >&2
fi
exit $status
