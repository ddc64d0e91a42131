# Helpers shared by the benchmark scripts; sourced, never run.
#
#   bench_begin NAME    die() prefix, a work folder ($work), clean-up on exit
#   die MESSAGE...      prints "NAME: MESSAGE" on stderr and exits 2
#   start_sim ARGS...   starts $sim with ARGS, its stderr in $work/sim.err,
#                       and waits (at most 10 s) for its ready line
#   start_watchdog      kills any program of ours, the simulator apart, that
#                       has run for more than 20 s
#   median FILE [COL]   median of column COL (default 1) of FILE
#   start_server NAME PROGRAM ARGS...
#                       a server of ours in the background, stderr in
#                       $work/NAME.err, its PID in $last_pid; stopped at exit
#   start_fleet ARGS... one more pexu-sim with ARGS, returning once every
#                       device listens; its PID in $last_pid; stopped at exit
#   wait_for_url SECONDS URL   true once URL answers, false after SECONDS
#   cpu_seconds PID     user + system seconds of process PID
#   status_kb KEY PID   a field of /proc/PID/status in kB (VmRSS, VmHWM)
#   dotted N            the dotted form of the IPv4 address numbered N
#   address_number A    the number of the dotted IPv4 address A
#   apply_bench_nice    when BENCH_NICE is set (e.g. -10, root only), the
#                       script and all it starts run at that niceness

bench_name=bench
die() { echo "$bench_name: $*" >&2; exit 2; }

sim_pid=""
watchdog_pid=""
work=""
servers=()  # PIDs of start_server and start_fleet, stopped at exit
last_pid=""

# gone PID: the process has ended (gone, or a child of ours not yet reaped).
gone() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || return 0
  [[ -z $state || $state == Z ]]
}

# stop_pid PID: SIGTERM, then at most 5 s for it to go (SIGKILL after), so
# that a server that takes its time to end (a Prometheus flushing its
# writes) does not hold up the end of a benchmark.
stop_pid() {
  kill -TERM "$1" 2>/dev/null || return 0
  local deadline=$(( EPOCHSECONDS + 5 ))
  until gone "$1" || (( EPOCHSECONDS >= deadline )); do sleep 0.1; done
  gone "$1" || kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true  # a child of ours; a fleet in the background is not
}

bench_cleanup() {
  local pid i
  trap '' INT TERM  # a second signal (timeout's, say) must not cut the clean-up short
  for (( i = ${#servers[@]} - 1; i >= 0; i-- )); do stop_pid "${servers[i]}"; done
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

start_server() {
  local name="$1"
  shift
  "$@" 2>"$work/$name.err" &
  last_pid=$!
  servers+=("$last_pid")
}

start_fleet() {
  last_pid="$("$sim" --background "$@" 2>"$work/fleet.err")" ||
    { cat "$work/fleet.err" >&2; die "pexu-sim $* did not start"; }
  servers+=("$last_pid")
}

wait_for_url() {
  local i
  for (( i = 0; i < $1 * 10; i++ )); do
    curl --noproxy '*' -sf --max-time 1 -o /dev/null "$2" && return 0
    sleep 0.1
  done
  return 1
}

cpu_seconds() {
  awk -v t="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.2f\n", ($12 + $13) / t }' "/proc/$1/stat"
}

status_kb() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$2/status"; }

dotted() { echo "$(( $1 >> 24 & 255 )).$(( $1 >> 16 & 255 )).$(( $1 >> 8 & 255 )).$(( $1 & 255 ))"; }

apply_bench_nice() {
  [[ -n "${BENCH_NICE:-}" ]] || return 0
  renice -n "$BENCH_NICE" -p $$ >/dev/null || die "cannot renice to $BENCH_NICE"
}

address_number() {
  local IFS=.
  local -a b=($1)
  echo $(( (b[0] << 24) + (b[1] << 16) + (b[2] << 8) + b[3] ))
}
