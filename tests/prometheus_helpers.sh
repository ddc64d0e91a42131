# Shell helpers for the tests that run real Prometheus servers; sourced by
# each script after it has set what these read:
#   work          the test's folder: fail shows the last lines of its logs
#   fail_logs     the logs fail shows, in order (default: every $work/*.log)
#   fail_lines    how many last lines of each log (default 10)
#   poll_seconds  how long eventually sleeps between tries (default 0.25)
#   give_up_at    the test's second (bash's SECONDS) past which eventually
#                 no longer tries, so that the test fails with a reason
#                 before CTest's time-out ends it (default: no such second)
#   prometheus_at the server that query and query_is ask (host:port)
#   pids, sim_pid_files  what stop_started stops: the test's children, and the
#                 simulators it started in the background (by their PID files)

# Prints the logs of the programs, then the reason, and fails.
fail() {
  local log logs=("${fail_logs[@]}")
  ((${#logs[@]})) || logs=("$work"/*.log)
  for log in "${logs[@]}"; do
    [[ $log == /* ]] || log=$work/$log
    [[ -s $log ]] || continue
    echo "--- last lines of ${log##*/}"
    tail -n "${fail_lines:-10}" "$log"
  done
  echo "FAIL: $*"
  exit 1
}

# eventually LIMIT COMMAND...: runs COMMAND every poll_seconds until it
# succeeds, for at most LIMIT seconds and never past give_up_at.
eventually() {
  local limit=$1 deadline
  shift
  deadline=$((SECONDS + limit))
  [[ -n ${give_up_at:-} ]] && ((deadline > give_up_at)) && deadline=$give_up_at
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep "${poll_seconds:-0.25}"
  done
}

# query_at SERVER EXPR [LABEL...]: the instant query EXPR; one line per
# result, sorted: the values of the LABELs given, then the sample's value.
query_at() {
  local at=$1 expr=$2
  shift 2
  curl --noproxy '*' -sfG --max-time 5 "http://$at/api/v1/query" --data-urlencode "query=$expr" |
    jq -r --args '.data.result[] | [($ARGS.positional[] as $l | .metric[$l] // "-"), .value[1]] | join(" ")' "$@" |
    sort -V
}

# query EXPR [LABEL...]: query_at the server prometheus_at.
query() { query_at "$prometheus_at" "$@"; }

# query_is_at SERVER EXPR EXPECTED: succeeds when EXPR's result, as query_at
# prints it, is exactly EXPECTED.
query_is_at() {
  local got
  got=$(query_at "$1" "$2") || return 1
  [[ $got == "$3" ]]
}

# query_is EXPR EXPECTED: query_is_at the server prometheus_at.
query_is() { query_is_at "$prometheus_at" "$@"; }

# Stops what the test started, by its PID, and removes its folder: the
# children first, then the simulators, whose PID files go when they stop.
stop_started() {
  local pid file
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  for file in "${sim_pid_files[@]}"; do
    [[ -e $file ]] && kill -TERM "$(cat "$file")" 2>/dev/null || true
  done
  for file in "${sim_pid_files[@]}"; do
    for _ in $(seq 50); do [[ -e $file ]] || break; sleep 0.1; done
  done
  rm -rf "$work"
}
