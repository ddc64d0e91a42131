# Helpers shared by the benchmark scripts; sourced, never run.
#
#   bench_begin NAME    die() prefix, a work folder ($work), clean-up on exit
#   die MESSAGE...      prints "NAME: MESSAGE" on stderr and exits 2
#   start_sim ARGS...   starts $sim with ARGS, its stderr in $work/sim.err,
#                       and waits (at most 10 s) for its ready line
#   start_watchdog      kills any program of ours, the simulator apart, that
#                       has run for more than 20 s
#   median FILE [COL]   median of column COL (default 1) of FILE

bench_name=bench
die() { echo "$bench_name: $*" >&2; exit 2; }

sim_pid=""
watchdog_pid=""
work=""

bench_cleanup() {
  local pid
  for pid in "$watchdog_pid" "$sim_pid"; do
    [[ -n "$pid" ]] || continue
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [[ -n "$work" ]] && rm -rf "$work"
}

bench_begin() {
  bench_name="$1"
  (( BASH_VERSINFO[0] >= 5 )) || die "needs bash 5 (EPOCHREALTIME)"
  work="$(mktemp -d)"
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
}

start_sim() {
  "$sim" "$@" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 200); do
    grep -q "listening on" "$work/sim.err" 2>/dev/null && return 0
    kill -0 "$sim_pid" 2>/dev/null || { cat "$work/sim.err" >&2; die "pexu-sim did not start"; }
    sleep 0.05
  done
  die "pexu-sim not ready after 10 s"
}

start_watchdog() {
  local parent=$$
  (
    declare -A seen=()
    while sleep 1; do
      for pid in $(cat "/proc/$parent/task/$parent/children" 2>/dev/null); do
        [[ "$pid" == "$sim_pid" || "$pid" == "$BASHPID" ]] && continue
        seen[$pid]=$(( ${seen[$pid]:-0} + 1 ))
        (( seen[$pid] > 20 )) && kill -KILL "$pid" 2>/dev/null
      done
    done
  ) &
  watchdog_pid=$!
}

median() {
  awk -v c="${2:-1}" '{ print $c }' "$1" | sort -n | awk '{ v[NR] = $1 } END {
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# median_ms FILE COL: the median of a column of microseconds, in milliseconds.
median_ms() { awk -v m="$(median "$1" "$2")" 'BEGIN { printf "%.4f", m / 1000 }'; }

# timed PROGRAM ARGS...: one run, its wall time in microseconds appended to
# $round. A run that fails aborts the benchmark. Nothing but the program is
# started in the timed interval: the watchdog bounds it.
timed() {
  local t0="$EPOCHREALTIME"
  "$@" >/dev/null || die "failed (status $?): $*"
  local t1="$EPOCHREALTIME"
  round+=" $(( ${t1/./} - ${t0/./} ))"
}
