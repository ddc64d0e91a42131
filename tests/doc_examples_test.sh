#!/usr/bin/env bash
# Runs the shell examples of the README, of every guide in docs/ and of the
# three man pages, each document in the order a reader follows it, and
# compares the output they show.
#
#   README.md, docs/*.md
#               every ```sh block runs; a ``` block of "$ command" lines
#               (a transcript) runs each command and compares what follows
#               it; a ``` block right after the line <!-- output --> is
#               compared with the output of the ```sh block before it
#   man/*.1     every .nf/.fi block of EXAMPLES runs
#
# A block whose first line starts with "# not run by the tests" (it names a
# real unit, the installed service, or builds and installs) is skipped, and
# so marked for the reader too. In shown output a line "..." stands for any
# number of lines and a line ending in "..." for one line that starts so;
# trailing blanks are not compared. Standard output is compared; standard
# error goes to the log shown on failure. Every block must end with status 0,
# and no command in it may fail unless a condition tests it.
#
# Each document is one shell session (its blocks share variables and
# aliases, and nothing of another document's) in a fresh working folder,
# inside network, mount and PID namespaces of its own: its loopback
# addresses (127.0.0.1 and the others the docs use) are its alone, the
# simulators it starts end with it, and /etc/hosts there names the units of
# pexu-remote(1)'s examples (pexu-hall1 to pexu-hall4), each served by a
# simulator on 127.0.2.1 to 127.0.2.4. So a guide is whole in itself: what
# its examples need, it starts in its own first examples.
#
# The programs are found under their installed names: with BUILD_DIR, that
# build's pexu-remote, pexu-sim and pexu-exporter come first on PATH; with
# --installed, those on PATH (the packages') are used.
#
# Usage: tests/doc_examples_test.sh BUILD_DIR|--installed
# Needs bash, awk, unshare (util-linux; root, or user namespaces), ip
# (iproute2), curl, ss (iproute2), and for the sites guide jq, prometheus
# and victoria-metrics. Registered with CTest as "doc_examples"; exits 77
# (skipped) where no namespace can be made.
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
where=${1:?usage: doc_examples_test.sh BUILD_DIR|--installed}

# ------------------------------------------------------ inside the namespaces
# doc_examples_test.sh --session SCRIPT OUT ERR: loopback up, hosts, run.
if [[ $where == --session ]]; then
  script=$2 out=$3 err=$4
  ip link set lo up || exit 1
  printf '127.0.0.1 localhost\n127.0.2.%d pexu-hall%d\n' 1 1 2 2 3 3 4 4 >"${script%/*}/hosts"
  mount --bind "${script%/*}/hosts" /etc/hosts || exit 1
  cd "$(dirname "$script")/work" || exit 1
  bash "$script" >"$out" 2>"$err"
  exit 0
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

if [[ $where != --installed ]]; then
  build=$(cd "$where" && pwd) || exit 1
  mkdir -p "$tmp/bin"
  for program in pexu-remote sim/pexu-sim pexu-exporter; do
    [[ -x $build/$program ]] || { echo "FAIL: no $build/$program (is it built?)" >&2; exit 1; }
    ln -s "$build/$program" "$tmp/bin/${program#sim/}"
  done
  export PATH=$tmp/bin:$PATH
fi

namespace=(unshare --net --mount --pid --fork --mount-proc)
[[ $(id -u) == 0 ]] || namespace=(unshare --map-root-user --net --mount --pid --fork --mount-proc)
if ! "${namespace[@]}" true 2>/dev/null; then
  echo "SKIP: no network, mount and PID namespaces here (root or user namespaces needed)"
  exit 77
fi

# ------------------------------------------------------------ the extractors
# Each writes, for document DOC, the session script and the expected
# outputs: block N runs between the markers "@@ N" and "@@ status N $?" in
# the script's output; $expect/N holds the output it shows, if any;
# $places/N the line of the document it comes from.

# A Markdown document's blocks.
extract_markdown() {
  awk -v dir="$1" -v doc="$2" '
    function emit_code(text, line) {
      n++
      printf "echo \"@@ %d\"\n%s\necho \"@@ status %d $?\"\n", n, text, n >> (dir "/script")
      print doc ":" line > (dir "/places/" n)
    }
    function expect(text) { printf "%s", text > (dir "/expect/" n) }
    /^```/ && !inside {
      inside = 1; kind = $0; start = NR; body = ""; first = ""; next
    }
    /^```$/ && inside {
      inside = 0
      if (first ~ /^# not run by the tests/) { marked = 0; next }
      if (kind == "```sh") {
        emit_code(body, start)
      } else if (kind == "```" && marked) {
        expect(body)
      } else if (kind == "```" && first ~ /^\$ /) {
        transcript(body, start)
      }
      marked = 0
      next
    }
    inside { body = body $0 "\n"; if (first == "") first = $0; next }
    /^<!-- output -->$/ { marked = 1; next }
    /^[^ \t]/ { marked = 0 }
    # A transcript: each "$ command" (a trailing "# comment" dropped) and
    # the lines up to the next one.
    function transcript(text, line,    count, lines, i, command, shown) {
      count = split(text, lines, "\n")
      command = ""
      for (i = 1; i <= count; i++) {
        if (lines[i] ~ /^\$ /) {
          if (command != "") { emit_code(command, line); expect(shown) }
          command = substr(lines[i], 3); sub(/ +# .*$/, "", command); shown = ""
        } else if (i < count) {
          shown = shown lines[i] "\n"
        }
      }
      if (command != "") { emit_code(command, line); expect(shown) }
    }
  ' "$2"
}

# A man page's EXAMPLES blocks, their roff escapes undone.
extract_man() {
  awk -v dir="$1" -v doc="$2" '
    /^\.SH / { examples = ($0 == ".SH EXAMPLES") }
    examples && /^\.nf$/ { inside = 1; start = NR; body = ""; first = ""; next }
    examples && /^\.fi$/ && inside {
      inside = 0
      if (first ~ /^# not run by the tests/) next
      n++
      printf "echo \"@@ %d\"\n%s\necho \"@@ status %d $?\"\n", n, body, n >> (dir "/script")
      print doc ":" start > (dir "/places/" n)
      next
    }
    inside {
      line = $0
      gsub(/\\-/, "-", line); gsub(/\\\(aq/, "\047", line); gsub(/\\\(dq/, "\"", line)
      gsub(/\\&/, "", line); gsub(/\\e/, "\\", line)
      body = body line "\n"; if (first == "") first = line
    }
  ' "$2"
}

# ------------------------------------------------------------- comparisons
# matches SHOWN_FILE ACTUAL_FILE: the actual lines match the shown ones.
matches() {
  local -a shown actual
  mapfile -t shown < <(sed -e 's/[ \t]*$//' "$1" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')
  mapfile -t actual < <(sed -e 's/[ \t]*$//' "$2" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}')
  match_from 0 0
}

# match_from I J: shown[I..] matches actual[J..] (with the shown and actual
# arrays of the caller).
match_from() {
  local i=$1 j=$2
  while ((i < ${#shown[@]})); do
    local line=${shown[i]}
    if [[ $line == ... ]]; then
      local k
      for ((k = j; k <= ${#actual[@]}; k++)); do
        match_from $((i + 1)) "$k" && return 0
      done
      return 1
    fi
    ((j < ${#actual[@]})) || return 1
    if [[ $line == *... ]]; then
      [[ ${actual[j]} == "${line%...}"* ]] || return 1
    else
      [[ ${actual[j]} == "$line" ]] || return 1
    fi
    ((i++, j++))
  done
  ((j == ${#actual[@]}))
}

# ------------------------------------------------------------------ a document
# run_document DOC KIND: extracts DOC's examples, runs them, checks them.
run_document() {
  local doc=$1 kind=$2 dir=$tmp/${1//\//_} failed_before=$failed
  failed=0
  mkdir -p "$dir/expect" "$dir/places" "$dir/work"
  {
    echo 'shopt -s expand_aliases'
    # A command that fails inside a block (not one that a condition tests).
    echo 'trap '\''echo "@@ error: a command ended with status $?"'\'' ERR'
    # The units of pexu-remote(1): simulators behind pexu-hall1 to 4.
    [[ $doc == man/pexu-remote.1 ]] &&
      echo 'for i in 1 2 3 4; do pexu-sim --background --listen 127.0.2.$i >/dev/null || exit 1; done'
  } >"$dir/script"
  "extract_$kind" "$dir" "$source_dir/$doc"
  local blocks
  blocks=$(ls "$dir/places" | wc -l)
  if ! timeout 300 "${namespace[@]}" bash "$0" --session "$dir/script" "$dir/out" "$dir/err"; then
    fail "$doc: the session did not run"
  fi
  local n status
  for ((n = 1; n <= blocks; n++)); do
    local place
    place=$(cat "$dir/places/$n")
    awk -v n="$n" '$0 == "@@ " n { on = 1; next } $0 ~ "^@@ status " n " " { on = 0 } on' \
      "$dir/out" >"$dir/actual.$n"
    status=$(sed -n "s/^@@ status $n //p" "$dir/out")
    if grep -q '^@@ error' "$dir/actual.$n"; then
      fail "$place: a command of the example failed:
$(cat "$dir/actual.$n")"
      sed -i '/^@@ error/d' "$dir/actual.$n"
    fi
    if [[ -z $status ]]; then
      fail "$place: the example did not finish"
    elif [[ $status != 0 ]]; then
      fail "$place: the example ended with status $status:
$(cat "$dir/actual.$n")"
    fi
    if [[ -f $dir/expect/$n ]] && ! matches "$dir/expect/$n" "$dir/actual.$n"; then
      fail "$place: the output is not the one shown:
--- shown
$(cat "$dir/expect/$n")
--- printed
$(cat "$dir/actual.$n")"
    fi
  done
  if ((failed)); then
    echo "--- $doc: standard error of its session" >&2
    cat "$dir/err" >&2
  fi
  ((failed |= failed_before))
  echo "$doc: $blocks examples run"
}

for doc in "$source_dir"/README.md "$source_dir"/docs/*.md; do
  run_document "${doc#"$source_dir"/}" markdown
done
for page in man/pexu-remote.1 man/pexu-sim.1 man/pexu-exporter.1; do
  run_document "$page" man
done

if ((failed)); then
  exit 1
fi
echo "doc_examples: every example runs and prints what the docs show"
