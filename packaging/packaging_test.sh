#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a user gets: the
# programs, the man pages (they render without a warning and document every
# option and command word the programs know; the exporter's every flag) and
# the bash completion.
#
# Usage: packaging_test.sh BUILD_DIR [CONFIG]
# Needs bash, cmake, man (man-db) and groff (groff-base). CMAKE_COMMAND may
# name the cmake to use. Registered with CTest as "packaging".
set -euo pipefail

build_dir=${1:?usage: packaging_test.sh BUILD_DIR [CONFIG]}
config=${2:-}
cmake=${CMAKE_COMMAND:-cmake}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

# Sorted, one per line, from whitespace-separated words.
sorted() { tr -s ' \n\t' '\n\n\n' <<<"$*" | sed '/^$/d' | sort; }

# True when the text in $1 holds $2 as a whole token (options, words).
has_token() {
  grep -qE -- "(^|[^[:alnum:]_-])$2([^[:alnum:]_-]|$)" <<<"$1"
}

# ---------------------------------------------------------------- install
install_args=(--install "$build_dir" --prefix "$prefix")
[[ -n $config ]] && install_args+=(--config "$config")
if ! "$cmake" "${install_args[@]}" >"$tmp/install.log" 2>&1; then
  cat "$tmp/install.log" >&2
  echo "FAIL: cmake --install (are pexu-remote and pexu-sim built?)" >&2
  exit 1
fi

remote=$prefix/bin/pexu-remote
sim=$prefix/bin/pexu-sim
completion=$prefix/share/bash-completion/completions/pexu-remote
shopt -s nullglob
remote_pages=("$prefix"/share/man/man1/pexu-remote.1*)
sim_pages=("$prefix"/share/man/man1/pexu-sim.1*)
shopt -u nullglob

[[ -x $remote ]] || fail "bin/pexu-remote missing or not executable"
[[ -x $sim ]] || fail "bin/pexu-sim missing or not executable"
[[ -f $completion ]] || fail "share/bash-completion/completions/pexu-remote missing"
((${#remote_pages[@]} == 1)) || fail "share/man/man1/pexu-remote.1* missing"
((${#sim_pages[@]} == 1)) || fail "share/man/man1/pexu-sim.1* missing"
((failed == 0)) || exit 1

# ------------------------------------------------ the installed programs
# What the programs themselves say they accept; the documents must agree.
set +e
"$remote" --help >"$tmp/help.out" 2>"$tmp/help.err"
help_status=$?
"$remote" -a 127.0.0.1 no_such_command >"$tmp/unknown.out" 2>/dev/null
unknown_status=$?
"$sim" --help >"$tmp/sim_help.out" 2>/dev/null
sim_help_status=$?
set -e

((help_status == 255)) || fail "pexu-remote --help exited $help_status, not 255"
[[ ! -s $tmp/help.out ]] || fail "pexu-remote --help wrote to standard output"
grep -q '^PEXU Remote Control$' "$tmp/help.err" &&
  grep -q '^Usage: ' "$tmp/help.err" ||
  fail "pexu-remote --help: no usage text on standard error"
((unknown_status == 255)) || fail "pexu-remote with an unknown word exited $unknown_status"
((sim_help_status == 0)) || fail "pexu-sim --help exited $sim_help_status"

# -h -p -k -a -v and --help ... --verbose, from the option lines of the usage.
remote_short=$(sed -nE 's/^ +(-[a-z]), --.*/\1/p' "$tmp/help.err")
remote_long=$(sed -nE 's/^ +-[a-z], (--[a-z]+).*/\1/p' "$tmp/help.err")
# The fourteen command words, from the list printed for an unknown word.
command_words=$(sed -n '/^valid commands are:/,$p' "$tmp/unknown.out" |
  sed 's/^valid commands are://' | tr ',' ' ')
sim_options=$(grep -oE -- '(^| )-[a-z],|--[a-z][a-z-]+' "$tmp/sim_help.out" |
  tr -d ' ,' | sort -u)
[[ -n $remote_short && -n $remote_long ]] || fail "no options found in the usage text"
[[ $(sorted "$command_words" | wc -l) -gt 0 ]] || fail "no command word list printed"

# ------------------------------------------------------------ man pages
# Renders a page as a user would see it; warnings go to $2.
render() {
  MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>"$2"
}

# The lines of a rendered page under the heading $2.
section() {
  awk -v name="$2" '/^[A-Z]/ { on = ($0 == name) } on' <<<"$1"
}

remote_man=$(render "${remote_pages[0]}" "$tmp/remote_man.err") ||
  fail "man -l pexu-remote.1 failed"
sim_man=$(render "${sim_pages[0]}" "$tmp/sim_man.err") ||
  fail "man -l pexu-sim.1 failed"
[[ ! -s $tmp/remote_man.err ]] ||
  fail "pexu-remote.1 renders with warnings: $(cat "$tmp/remote_man.err")"
[[ ! -s $tmp/sim_man.err ]] ||
  fail "pexu-sim.1 renders with warnings: $(cat "$tmp/sim_man.err")"

grep -q '^ *pexu-remote - ' <<<"$remote_man" || fail "pexu-remote.1: no NAME line"
grep -q '^ *pexu-sim - ' <<<"$sim_man" || fail "pexu-sim.1: no NAME line"
for heading in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS OUTPUT \
  'EXIT STATUS' 'BUILD SETTINGS' SECURITY EXAMPLES 'SEE ALSO'; do
  grep -qx "$heading" <<<"$remote_man" || fail "pexu-remote.1: no $heading section"
done

remote_options_text=$(section "$remote_man" OPTIONS)
for option in $remote_short $remote_long; do
  has_token "$remote_options_text" "$option" ||
    fail "pexu-remote.1 OPTIONS does not describe $option"
done
remote_commands_text=$(section "$remote_man" COMMANDS)
for word in $command_words; do
  has_token "$remote_commands_text" "$word" ||
    fail "pexu-remote.1 COMMANDS does not describe $word"
done
for option in $sim_options; do
  has_token "$sim_man" "$option" || fail "pexu-sim.1 does not describe $option"
done

# ------------------------------------------------------------- exporter
# Where the build has the exporter (Linux, with its libraries): the
# installed program, its page, and every flag of its usage described there.
if [[ -x $build_dir/pexu-exporter ]]; then
  exporter=$prefix/bin/pexu-exporter
  shopt -s nullglob
  exporter_pages=("$prefix"/share/man/man1/pexu-exporter.1*)
  shopt -u nullglob
  [[ -x $exporter ]] || fail "bin/pexu-exporter missing or not executable"
  if ((${#exporter_pages[@]} != 1)); then
    fail "share/man/man1/pexu-exporter.1* missing"
  else
    exporter_man=$(render "${exporter_pages[0]}" "$tmp/exporter_man.err") ||
      fail "man -l pexu-exporter.1 failed"
    [[ ! -s $tmp/exporter_man.err ]] ||
      fail "pexu-exporter.1 renders with warnings: $(cat "$tmp/exporter_man.err")"
    grep -q '^ *pexu-exporter - ' <<<"$exporter_man" || fail "pexu-exporter.1: no NAME line"
    for heading in NAME SYNOPSIS DESCRIPTION OPTIONS 'HTTP ENDPOINTS' CONFIGURATION \
      'PROBE METRICS' 'EXPORTER METRICS' SIGNALS 'EXIT STATUS' SECURITY EXAMPLES 'SEE ALSO'; do
      grep -qx "$heading" <<<"$exporter_man" || fail "pexu-exporter.1: no $heading section"
    done
    "$exporter" --help >"$tmp/exporter_help.out" 2>&1 || fail "pexu-exporter --help failed"
    exporter_flags=$(grep -oE -- '(^| )-h,|--[a-z][a-z.-]+[a-z]' "$tmp/exporter_help.out" |
      tr -d ' ,' | sort -u)
    [[ -n $exporter_flags ]] || fail "no flags found in pexu-exporter --help"
    exporter_options_text=$(section "$exporter_man" OPTIONS)
    for flag in $exporter_flags; do
      has_token "$exporter_options_text" "$flag" ||
        fail "pexu-exporter.1 OPTIONS does not describe $flag"
    done
    [[ $("$exporter" --version) == "pexu-exporter "[0-9]* ]] ||
      fail "pexu-exporter --version: $("$exporter" --version)"
  fi
fi

# ----------------------------------------------------------- completion
complete_p=$(bash -c 'source "$1" && complete -p pexu-remote' bash "$completion") ||
  fail "the completion file does not load"
[[ $complete_p == *"-F _pexu_remote "*pexu-remote ]] ||
  fail "complete -p pexu-remote: '$complete_p'"

printf '127.0.0.1 pexu-bench-a pexu-bench-b\n' >"$tmp/hosts"

# Completes the last of the given words as bash would: prints the offered
# words sorted, then "(nospace)" when the function asked for no space.
complete_words() {
  HOSTFILE=$tmp/hosts bash -c '
    source "$1"; shift
    compopt() { [[ " $* " == *" -o nospace "* ]] && nospace=1; return 0; }
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    _pexu_remote pexu-remote "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]})) && printf "%s\n" "${COMPREPLY[@]}" | sort
    [[ -n ${nospace:-} ]] && echo "(nospace)"
    exit 0' bash "$completion" "$@"
}

# expect_completion "WANTED" WORD... : the offer for the words is WANTED
# (in any order; "(nospace)" among them: no space is to follow).
expect_completion() {
  local wanted=$1 got expected
  shift
  got=$(complete_words "$@")
  expected=$(sorted "${wanted//(nospace)/}")
  [[ $wanted == *"(nospace)"* ]] && expected+=$'\n(nospace)'
  [[ $got == "$expected" ]] ||
    fail "completing '$*': got [$(echo $got)], wanted [$wanted]"
}

expect_completion "get_config_channels get_config_outputs get_config_sensor" \
  pexu-remote get_c
expect_completion "put_config_outputs= (nospace)" pexu-remote put_config_o
expect_completion "put_config_sensor= (nospace)" pexu-remote -v put_config_s
expect_completion "$remote_long" pexu-remote --
expect_completion "$remote_short $remote_long" pexu-remote -
expect_completion "pexu-bench-a pexu-bench-b" pexu-remote -a pexu-bench-
expect_completion "pexu-bench-a pexu-bench-b" pexu-remote --host = pexu-bench-
expect_completion "" pexu-remote -k ''
expect_completion "" pexu-remote --key ''
expect_completion "" pexu-remote put_config_outputs = ''

# Every command word, the three writes with their "=", nothing else.
offered=$(complete_words pexu-remote '')
[[ $(sed 's/=$//' <<<"$offered" | sort) == "$(sorted "$command_words")" ]] ||
  fail "completing a command word offers [$(echo $offered)], the program knows [$(echo $command_words)]"
[[ $(grep '=$' <<<"$offered") == "$(sorted put_config_sensor= put_config_channels= \
  put_config_outputs=)" ]] || fail "the configuration writes are not offered with their '='"

if ((failed)); then
  exit 1
fi
echo "packaging: install tree, man pages and completion are as expected"
