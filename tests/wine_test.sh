#!/usr/bin/env bash
# Runs the end-to-end cases that Wine can produce against pexu-remote.exe.
# The Linux test programs of a build folder start the .exe under wine
# instead of their own pexu-remote (PEXU_REMOTE_PATH, PEXU_REMOTE_LAUNCHER;
# the harness fails a line end without CR and turns CR LF into LF) against
# the simulator they run in-process, as in the Linux suite.
#
# Usage: tests/wine_test.sh LINUX_BUILD_DIR PEXU_REMOTE_EXE
#   LINUX_BUILD_DIR  a configured Linux build with the tests (its test
#                    programs are built here if they are not yet)
#   PEXU_REMOTE_EXE  the pexu-remote.exe under test
#
# Environment: WINEPREFIX (default: wine-prefix beside the .exe; set up here
# once per run, with one Wine session for all cases), JOBS (parallel tests,
# default nproc). Needs wine and wine64 (scripts/setup.sh windows).
#
# The cases' time limits (a failure "at once" within 0.8 s) include Wine's
# start of the .exe, about 0.15 s on an idle machine; on a machine busy with
# other builds it can pass 0.8 s.
set -euo pipefail

build_dir=${1:?usage: wine_test.sh LINUX_BUILD_DIR PEXU_REMOTE_EXE}
exe=${2:?usage: wine_test.sh LINUX_BUILD_DIR PEXU_REMOTE_EXE}
exe=$(cd "$(dirname "$exe")" && pwd)/$(basename "$exe")
[[ -f $exe ]] || { echo "wine_test: no $exe" >&2; exit 1; }

# The cases, as a gtest filter: front end, link, every report, the writes,
# the results and the failure lines. Left out, and why:
#   FrontEnd.DefaultAddressIsUsedWithoutHostOption,
#   FrontEnd.HostThatDoesNotResolveFailsToConnect
#                       run in a fresh network namespace (unshare -n)
#   FaultMatrix rows that make a send fail
#                       with an LD_PRELOAD shim, which does not reach Wine's
#                       sockets: the test leaves them out under a launcher
#   TimeLimits.SendWithoutProgressEndsAfterOneSecond
#                       preloads a small send buffer
#   Hardening.KeyTextIsNotShownInTheProcessList
#                       reads /proc/PID/cmdline; Windows cannot hide it
#   Environment.*       runs with an empty environment (no Wine prefix) or
#                       with an LD_PRELOAD record of writes
#   Hardening.HostileDeviceSoak
#                       300 runs of random replies: a robustness soak of the
#                       shared code, which the Linux suite runs
filter=(
  FrontEnd.HelpPrintsUsageOnStandardErrorOnly
  FrontEnd.CommandLinesThatDoNotParse
  FrontEnd.InvalidWordsStopTheRunBeforeAnyConnection
  FrontEnd.BadKeyWarningRunsIntoTheNextOutput
  FrontEnd.VerboseConnectionLineMasksTheKey
  FrontEnd.NonAsciiTextRoundTrips
  'Link.*'
  'EveryFailureOfTheRun/FaultMatrix.*'
  'Distance.*'
  'TimeLimits/SilentDeviceEndsTheRead.*'
  TimeLimits.SlowPiecesWithGapsUnderOneSecondAreAssembled
  'Commands.*'
)

jobs=${JOBS:-$(nproc)}
export WINEPREFIX=${WINEPREFIX:-$(dirname "$exe")/wine-prefix}
export WINEDEBUG=-all                    # no notes of Wine's own on stderr
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko set-up in a new prefix

# wx's Windows sockets need a window station: the null graphics driver gives
# one without a display. It takes effect once the wineserver has ended.
setup_prefix() {
  local log=$WINEPREFIX.log
  mkdir -p "$WINEPREFIX"
  if ! wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >"$log" 2>&1; then
    cat "$log" >&2
    echo "wine_test: cannot set up the Wine prefix $WINEPREFIX" >&2
    return 1
  fi
  wineserver -w
}

# One Wine session for the whole run: a cmd.exe waiting on a pipe keeps
# Wine's own background processes (services, the desktop) alive between the
# runs. Started by a run of pexu-remote.exe instead, they would inherit its
# standard output and keep the test's pipe open for seconds after the run;
# and a new session costs every run about a second.
start_session() {
  local fifo=$WINEPREFIX.session
  rm -f "$fifo"
  mkfifo "$fifo"
  wine cmd.exe <"$fifo" >/dev/null 2>&1 &
  exec 7>"$fifo"
  rm -f "$fifo"
  trap end_session EXIT
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1  # returns once the session is up
}

# Ends every process of the session (cmd.exe too: the pipe's write end has
# gone to Wine's background processes as well) and waits for the wineserver.
end_session() {
  wineserver -k || true
  wineserver -w || true
  exec 7>&-
}

# A ctest regular expression for the gtest filter entries given.
filter_regex() {
  local names=() name
  for name in "$@"; do
    name=${name//./\\.}
    names+=("${name//\*/.*}")
  done
  local IFS='|'
  echo "^(${names[*]})\$"
}

# Every entry of the filter must name tests: a renamed test is not to drop out
# of the Wine run unseen.
check_filter() {
  local name
  for name in "${filter[@]}"; do
    ctest --test-dir "$build_dir" -N -R "$(filter_regex "$name")" | grep '^  Test *#' >/dev/null ||
      { echo "wine_test: no test matches $name" >&2; return 1; }
  done
}

setup_prefix
cmake --build "$build_dir" -j"$jobs" --target front_end_test end_to_end_test >/dev/null
check_filter
start_session
PEXU_REMOTE_PATH=$exe PEXU_REMOTE_LAUNCHER=wine \
  ctest --test-dir "$build_dir" --output-on-failure --no-tests=error -j"$jobs" -R "$(filter_regex "${filter[@]}")"
