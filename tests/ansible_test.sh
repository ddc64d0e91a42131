#!/usr/bin/env bash
# The collection pexu.fleet with Debian's real ansible-playbook against a
# pexu-sim fleet, as an operator runs it (the example playbooks among the
# plays):
#   - the first run changes every unit, and only the fields named; twenty
#     forks over units that serve one session at a time give every unit its
#     own answers (its own serial number, its own values);
#   - the second run changes nothing and writes nothing (the counts the
#     simulators report on SIGUSR1, and their logs);
#   - --check --diff writes nothing, shows each field that would change, and
#     predicts exactly the run that follows (changed, changes, before, after);
#   - each alone: a unit that answers writes with OK but keeps its values
#     fails on read-back, a unit that refuses writes fails (each the faulty
#     one of its simulator, beside a healthy one that is changed), an
#     offline unit fails, a wrong key fails with a message that says so;
#     -vvv output holds no key text;
#   - running units: refused without stop_to_write (in check mode too),
#     left running and unchanged; with it stopped, written and running
#     again; a refused write on a stopped-to-write unit leaves it running;
#   - gathered (backup.yml) then replaced (restore.yml) restores a unit, and
#     makes another unit equal to it;
#   - bad input fails before any connection.
#
# Usage: tests/ansible_test.sh PEXU_FLEET PEXU_SIM COLLECTION_DIR
#
# Exits 77 (skipped) when PEXU_FLEET is not built, or ansible-playbook,
# ansible-galaxy or jq is missing (scripts/setup.sh installs them).
# Everything listens on loopback, in the block 127.236.N.0/24 (N from a
# checksum of the build folder, so that two builds can run it at once), and
# is stopped by its PID however the test ends.
set -euo pipefail

usage="usage: ansible_test.sh PEXU_FLEET PEXU_SIM COLLECTION_DIR"
fleet=${1:?$usage}
sim=${2:?$usage}
collection=$(cd "${3:?$usage}" && pwd)
[[ -x $fleet ]] || { echo "skipped: no pexu-fleet in this build ($fleet)"; exit 77; }
for tool in ansible-playbook ansible-galaxy jq; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed (scripts/setup.sh)"; exit 77; }
done
fleet=$(cd "$(dirname "$fleet")" && pwd)/$(basename "$fleet")

sum=$(cd "$(dirname "$sim")" && pwd | cksum | cut -d' ' -f1)
net=127.236.$((sum % 256))
# The fleet: 24 units from $net.1 (u01 to u20 the main scenario, u21 and u22
# the running units, u23 and u24 backup and restore); two simulators of two
# units each, the first of which has a fault, the second none; an address
# where nothing listens; a unit for bad input, which must never see a
# connection.
fleet_units=24
keeps_at=$net.101     # answers every configuration write with OK, stores nothing
keeps_neighbour_at=$net.102
refuses_at=$net.111   # refuses every configuration write (invalid parameter)
refuses_neighbour_at=$net.112
offline_at=$net.131
bad_input_at=$net.141

work=$(mktemp -d)
pids=()
sim_pid_files=()
sim_logs=(fleet.log keeps.log refuses.log bad_input.log)
poll_seconds=0.2
give_up_at=850
fail_lines=20
# shellcheck source=tests/prometheus_helpers.sh
source "$(dirname "$0")/prometheus_helpers.sh"
trap stop_started EXIT
trap 'exit 130' INT TERM

# Keys: four groups of four bytes joined by dashes; a key file others may
# read is refused.
key=Kq7x-Zp3w-Vb8m-Jt5r
wrong_key=Hn2c-Wd6y-Rf9k-Ls4g
mkdir -m 700 "$work/keys"
printf '%s\n' "$key" >"$work/keys/site.key"
printf '%s\n' "$wrong_key" >"$work/keys/wrong.key"
printf '%s\n' "$key" >"$work/keys/shared.key"
chmod 600 "$work/keys/site.key" "$work/keys/wrong.key"
chmod 644 "$work/keys/shared.key"

# ----------------------------------------------------------------- Ansible
# A home, temp folders and configuration of its own; the collection built
# and installed as a user installs it; the build's pexu-fleet first on PATH.
export HOME=$work/home ANSIBLE_LOCAL_TEMP=$work/home/local ANSIBLE_REMOTE_TEMP=$work/home/remote
export ANSIBLE_CONFIG=$work/ansible.cfg ANSIBLE_COLLECTIONS_PATH=$work/collections
export ANSIBLE_COLLECTIONS_SCAN_SYS_PATH=false ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0
mkdir -p "$HOME" "$work/bin" "$work/results"
ln -s "$fleet" "$work/bin/pexu-fleet"
export PATH=$work/bin:$PATH
cat >"$ANSIBLE_CONFIG" <<'EOF'
[defaults]
forks = 20
retry_files_enabled = False
interpreter_python = auto_silent
EOF
ansible-galaxy collection build "$collection" --output-path "$work" >"$work/galaxy.log" 2>&1 &&
  ansible-galaxy collection install "$work"/pexu-fleet-*.tar.gz -p "$work/collections" \
    >>"$work/galaxy.log" 2>&1 || fail "the collection does not build and install"
playbooks=$work/collections/ansible_collections/pexu/fleet/playbooks

# ------------------------------------------------------------- simulators
# start_sim NAME ADDRESS [OPTION...]: a simulator logging every request into
# NAME.log, ready once it says so.
declare -A sim_pid
start_sim() {
  local name=$1 address=$2
  shift 2
  "$sim" --listen "$address" --key "$key" --verbose "$@" 2>"$work/$name.log" &
  pids+=($!)
  sim_pid[$name]=$!
  eventually 20 grep -q '^pexu-sim listening on' "$work/$name.log" ||
    fail "pexu-sim $name did not start"
}
start_sim fleet "$net.1" --devices "$fleet_units"
start_sim keeps "$keeps_at" --devices 2 --faulty-devices 1 --ignore-write put_config_sensor \
  --ignore-write put_config_channels --ignore-write put_config_outputs
start_sim refuses "$refuses_at" --devices 2 --faulty-devices 1 --result put_config_sensor=2 \
  --result put_config_channels=2 --result put_config_outputs=2
start_sim bad_input "$bad_input_at"

# Every session the simulators began has ended and is in their logs.
sessions_ended() {
  local log
  for log in "${sim_logs[@]}"; do
    [[ $(grep -c ' accepted$' "$work/$log") == "$(grep -c ' ended$' "$work/$log")" ]] || return 1
  done
}

# writes ADDRESS: how many configuration writes the fleet's unit at ADDRESS
# received, once every session is in the logs.
writes() {
  eventually 10 sessions_ended || { echo "(sessions still open)"; return 0; }
  grep -c "^pexu-sim: $1 connection [0-9]* request [0-9]*: configuration write " "$work/fleet.log" ||
    true
}

# reports NAME: how many reports of its counts the simulator NAME has made
# (each ends with its connections line).
reports() { grep -c '^pexu-sim: [0-9]* connections, ' "$work/$1.log" || true; }
more_reports() { (($(reports "$1") > $2)); }

# counts NAME: the simulator NAME's counts, asked for with SIGUSR1: its
# configuration writes, control commands and connections, one line each,
# without "pexu-sim: ".
counts() {
  local made
  made=$(reports "$1")
  kill -USR1 "${sim_pid[$1]}"
  eventually 10 more_reports "$1" "$made" || { echo "(no report from $1)"; return 0; }
  grep -E '^pexu-sim: [0-9]+ (configuration writes|control commands|connections)' "$work/$1.log" |
    tail -n 3 | sed 's/^pexu-sim: //'
}

# writes_report NAME: the line of NAME's counts on configuration writes.
writes_report() { counts "$1" | sed -n 1p; }

# ----------------------------------------------------------------- the plays
unit_address() { echo "$net.$((10#$1))"; }

cat >"$work/inventory.yml" <<EOF
all:
  vars:
    ansible_python_interpreter: "{{ ansible_playbook_python }}"
    pexu_key_file: $work/keys/site.key
  children:
    # The units, as the example playbooks name them.
    pexu_units:
      children:
        fleet:
          vars:
            # The first run: three fields, output 1 a value of each unit's own.
            first:
              sensor: {detection_mode: STATIC}
              channels: [{channel_number: 2, minimum_size_in_100um: 12}]
              outputs: [{output_number: 1, quantity: "{{ 100 + index | int }}"}]
            pexu_config: "{{ first }}"
            # The run that --check --diff predicts.
            second:
              sensor: {detection_mode: ENTERING}
              outputs: [{output_number: 2, quantity: 7}]
          hosts:
$(for i in $(seq -w 1 19); do
  echo "            u$i: {ansible_host: $(unit_address "$i"), index: $((10#$i))}"
done)
            # The second run changes nothing on this one; check mode says so.
            u20: {ansible_host: $(unit_address 20), index: 20, second: {sensor: {detection_mode: STATIC}}}
        running:
          vars:
            third: {outputs: [{output_number: 3, quantity: 33}]}
          hosts:
            u21: {ansible_host: $(unit_address 21)}
            u22: {ansible_host: $(unit_address 22)}
            refuses_running: {ansible_host: $refuses_at}
        faults:
          vars:
            fourth: {sensor: {detection_mode: STATIC}, outputs: [{output_number: 4, quantity: 44}]}
          hosts:
            keeps: {ansible_host: $keeps_at}
            keeps_neighbour: {ansible_host: $keeps_neighbour_at}
            refuses: {ansible_host: $refuses_at}
            refuses_neighbour: {ansible_host: $refuses_neighbour_at}
            offline: {ansible_host: $offline_at}
            wrong_key: {ansible_host: $(unit_address 23), pexu_key_file: $work/keys/wrong.key}
            healthy: {ansible_host: $(unit_address 24)}
        backup:
          vars:
            fifth:
              sensor: {detection_mode: LEAVING_DISJOINT_MANUAL, minimum_allowed_passing_time_in_us: 7,
                       maximum_allowed_passing_time_in_100ms: 8, minimum_allowed_size_in_100um: 55}
              outputs: [{output_number: 1, quantity: 5}, {output_number: 2, quantity: 6}]
          hosts:
            u23: {ansible_host: $(unit_address 23)}
            u24: {ansible_host: $(unit_address 24)}
    bad:
      vars:
        ansible_host: $bad_input_at
      hosts:
        bad_mode: {bad: {sensor: {detection_mode: SIDEWAYS}}}
        bad_type: {bad: {outputs: [{output_number: 1, quantity: many}]}}
        bad_range: {bad: {channels: [{channel_number: 1, minimum_size_in_100um: 2147483648}]}}
        bad_negative: {bad: {sensor: {minimum_allowed_size_in_100um: -1}}}
        bad_field: {bad: {sensor: {detection_mod: STATIC}}}
        bad_channel_twice: {bad: {channels: [{channel_number: 1, minimum_size_in_100um: 3}, {channel_number: 1, minimum_size_in_100um: 4}]}}
        bad_five_outputs: {bad: {outputs: [{output_number: 1}, {output_number: 2}, {output_number: 3}, {output_number: 4}, {output_number: 5}]}}
        bad_replaced_half_channel: {bad_state: replaced, bad: {channels: [{channel_number: 1, minimum_size_in_100um: 3}]}}
        bad_shared_key: {pexu_key_file: $work/keys/shared.key, bad: {sensor: {detection_mode: STATIC}}}
        bad_missing_key: {pexu_key_file: $work/keys/none.key, bad: {sensor: {detection_mode: STATIC}}}
        bad_no_key: {pexu_key_file: null, bad: {sensor: {detection_mode: STATIC}}}
EOF

# The test's own plays: each runs one module on the hosts of "target" (bad
# input: on the group bad), whose results Ansible's tree callback records,
# one file per host.
cat >"$work/config.yml" <<EOF
- name: Run pexu.fleet.config
  hosts: "{{ target }}"
  connection: local
  gather_facts: false
  tasks:
    - name: Configure
      pexu.fleet.config:
        host: "{{ ansible_host }}"
        key_file: "{{ pexu_key_file }}"
        state: "{{ state | default('merged') }}"
        stop_to_write: "{{ stop_to_write | default(false) }}"
        config: "{{ lookup('ansible.builtin.vars', config_var) if config_var is defined else omit }}"
      ignore_errors: true
EOF
cat >"$work/info.yml" <<EOF
- name: Run pexu.fleet.info
  hosts: "{{ target }}"
  connection: local
  gather_facts: false
  tasks:
    - name: Query
      pexu.fleet.info:
        host: "{{ ansible_host }}"
        key_file: "{{ pexu_key_file }}"
      ignore_errors: true
EOF
cat >"$work/bad.yml" <<EOF
- name: Run pexu.fleet.config with bad input
  hosts: bad
  connection: local
  gather_facts: false
  tasks:
    - name: Configure
      pexu.fleet.config:
        host: "{{ ansible_host }}"
        key_file: "{{ pexu_key_file | default(omit, true) }}"
        state: "{{ bad_state | default('merged') }}"
        config: "{{ bad }}"
      ignore_errors: true
EOF

# play NAME PLAYBOOK [ANSIBLE-PLAYBOOK OPTION...]: runs a playbook, its
# output into play-NAME.log, each host's last result into results/NAME/HOST;
# fails as ansible-playbook does. A failure of the test then shows that output and
# the simulators' logs.
play() {
  local name=$1 book=$2
  shift 2
  fail_logs=("play-$name.log" "${sim_logs[@]}")
  local began=$SECONDS status=0
  ANSIBLE_CALLBACKS_ENABLED=ansible.builtin.tree ANSIBLE_CALLBACK_TREE_DIR=$work/results/$name \
    ansible-playbook -i "$work/inventory.yml" "$book" "$@" >"$work/play-$name.log" 2>&1 || status=$?
  echo "ansible_test: $name: $((SECONDS - began)) s"
  return $status
}

# result NAME HOST JQ-FILTER: the filter on HOST's recorded result of NAME,
# on one line, the keys of every object sorted.
result() {
  [[ -f $work/results/$1/$2 ]] || { echo "(no result of $2 in $1)"; return 0; }
  jq -cS "$3" "$work/results/$1/$2"
}

# failed NAME HOST: HOST's task failed in the play NAME (the callbacks see
# no "failed" in a result; Ansible's output says it).
failed() { grep -q "^fatal: \[$2\]: FAILED!" "$work/play-$1.log"; }

# expect NAME HOST JQ-CONDITION WHAT: HOST's task succeeded in NAME and its
# result meets the condition.
expect() {
  ! failed "$1" "$2" && [[ $(result "$1" "$2" "$3") == true ]] ||
    fail "$1: $2: not $4: $(result "$1" "$2" '{changed, msg, changes}')"
}

# expect_failure NAME HOST PATTERN WHAT: HOST's task failed in NAME, with a
# message that matches the pattern (jq's test).
expect_failure() {
  failed "$1" "$2" && [[ $(result "$1" "$2" ".msg | test(\"$3\")") == true ]] ||
    fail "$1: $2: not $4: $(result "$1" "$2" '{changed, msg}')"
}

# recap NAME: the play recap of NAME as "HOST changed=N failed=N" lines, sorted.
recap() {
  sed -n 's/^\([a-z0-9_]*\) *: ok=[0-9]* *changed=\([0-9]*\) .*failed=\([0-9]*\) .*/\1 changed=\2 failed=\3/p' \
    "$work/play-$1.log" | sort
}

fleet_hosts=$(for i in $(seq -w 1 20); do echo "u$i"; done)
every_fleet_host() { # the recap line each fleet host must have
  for host in $fleet_hosts; do echo "$host $1"; done
}

# --------------------------------------------------- first and second run
play first "$work/config.yml" -e target=fleet -e config_var=first || fail "the first run failed"
for host in $fleet_hosts; do
  expect first "$host" '.changed == true and ([.changes[] | [.section, .field]] | sort) ==
    [["channels", "minimum_size_in_100um"], ["outputs", "quantity"], ["sensor", "detection_mode"]]' \
    "changed in the three fields named alone"
done
# Three sections differ: three writes at each unit.
for i in $(seq -w 1 20); do
  [[ $(writes "$(unit_address "$i")") == 3 ]] ||
    fail "u$i received $(writes "$(unit_address "$i")") writes, not 3"
done
first_writes='60 configuration writes to 20 devices: 60 stored, 0 answered success but not stored, 0 refused, 0 unanswered'
[[ $(writes_report fleet) == "$first_writes" ]] || fail "after the first run: $(writes_report fleet)"

# Every unit as it was before the run, but for the three fields named,
# output 1 its own value, and its own serial number: twenty forks, no unit
# got another's answers.
play after_first "$work/info.yml" -e target=fleet || fail "reading the fleet failed"
for host in $fleet_hosts; do
  index=$((10#${host#u}))
  expected=$(result first "$host" ".before
    | .sensor.detection_mode = \"STATIC\"
    | (.channels[] | select(.channel_number == 2) | .minimum_size_in_100um) = 12
    | (.outputs[] | select(.output_number == 1) | .quantity) = $((100 + index))")
  [[ $(result after_first "$host" .config) == "$expected" ]] ||
    fail "$host after the first run: $(result after_first "$host" .config), not $expected"
  [[ $(result after_first "$host" .info.serial_number) == $((4711 + index - 1)) ]] ||
    fail "$host reports serial number $(result after_first "$host" .info.serial_number)"
done

# The example playbook, as an operator runs it again: nothing to change.
play second "$playbooks/configure.yml" -l fleet || fail "the second run failed"
[[ $(recap second) == "$(every_fleet_host 'changed=0 failed=0')" ]] ||
  fail "the second run changed something: $(recap second)"
[[ $(writes_report fleet) == "$first_writes" ]] || fail "after the second run: $(writes_report fleet)"

# ------------------------------------------------- --check --diff predicts
play check "$work/config.yml" -e target=fleet -e config_var=second --check --diff ||
  fail "the check run failed"
[[ $(writes_report fleet) == "$first_writes" ]] || fail "after the check run: $(writes_report fleet)"
for line in '-sensor.detection_mode: STATIC' '+sensor.detection_mode: ENTERING' \
  '-outputs[2].quantity: 1' '+outputs[2].quantity: 7'; do
  grep -qxF -- "$line" "$work/play-check.log" || fail "--diff does not show '$line'"
done
expect check u01 '.changed == true' "predicted changed"
expect check u20 '.changed == false' "predicted unchanged"
play check_followed "$work/config.yml" -e target=fleet -e config_var=second ||
  fail "the run after the check failed"
for host in $fleet_hosts; do
  for field in .changed .changes .before .after; do
    [[ $(result check "$host" "$field") == "$(result check_followed "$host" "$field")" ]] ||
      fail "$host: check mode's $field $(result check "$host" "$field") is not the run's" \
        "$(result check_followed "$host" "$field")"
  done
done
# ENTERING and output 2 on u01 to u19: two sections, two writes each.
[[ $(writes_report fleet) == "98 configuration writes to 20 devices: 98 stored,"* ]] ||
  fail "after the run that followed the check: $(writes_report fleet)"

# ------------------------------------ faults, each alone; -vvv keeps keys out
play faults "$work/config.yml" -e target=faults -e config_var=fourth -vvv ||
  fail "the faults play failed as a whole"
expect_failure faults keeps read_back "failed on read-back"
expect_failure faults refuses put_config_ "failed on its refused write"
expect_failure faults offline connect "failed to connect"
expect_failure faults wrong_key '[Kk]ey' "failed, saying why: the key"
expect faults keeps_neighbour '.changed == true' "changed"
expect faults refuses_neighbour '.changed == true' "changed"
expect faults healthy '.changed == true' "changed"
# The neighbours' two sections stored; the faulty units' writes kept or
# refused.
kept='to 2 devices: 2 stored, [1-9][0-9]* answered success but not stored, 0 refused, 0 unanswered$'
refused='to 2 devices: 2 stored, 0 answered success but not stored, [1-9][0-9]* refused, 0 unanswered$'
[[ $(writes_report keeps) =~ $kept ]] || fail "the keeping unit and its neighbour: $(writes_report keeps)"
[[ $(writes_report refuses) =~ $refused ]] ||
  fail "the refusing unit and its neighbour: $(writes_report refuses)"
[[ $(writes "$(unit_address 23)") == 0 ]] || fail "the wrong-key unit was written"
grep -q '"log": \[' "$work/play-faults.log" || fail "-vvv output holds no log of pexu-fleet's"
for secret in "$key" "$wrong_key" ${key//-/ } ${wrong_key//-/ }; do
  ! grep -rqF -- "$secret" "$work/play-faults.log" "$work/results" ||
    fail "key text '$secret' in the -vvv output or a result"
done

# ------------------------------------------------------------ running units
play start "$playbooks/control.yml" -l running -e pexu_command=start ||
  fail "starting the running units failed"
play running_check "$work/config.yml" -e target=u21 -e config_var=third --check ||
  fail "the check play on a running unit failed as a whole"
expect_failure running_check u21 'running.*stop_to_write' "refused in check mode for running"
play running "$work/config.yml" -e target=u21 -e config_var=third ||
  fail "the play on a running unit failed as a whole"
expect_failure running u21 'running.*stop_to_write' "refused for running"
play stop_to_write "$work/config.yml" -e target=u22:refuses_running -e config_var=third \
  -e stop_to_write=true || fail "the stop_to_write play failed as a whole"
expect stop_to_write u22 '.changed == true and .stopped_seconds >= 0' "stopped, written and started"
expect_failure stop_to_write refuses_running put_config_outputs "failed on its refused write"
[[ $(writes "$(unit_address 21)") == 0 ]] || fail "the running unit u21 was written"
play after_running "$work/info.yml" -e target=running || fail "reading the running units failed"
for host in u21 u22 refuses_running; do
  expect after_running "$host" '.status.running == true or .status.running == 1' "running still"
done
expect after_running u21 '[.config.outputs[] | select(.output_number == 3) | .quantity] != [33]' \
  "unchanged"
expect after_running u22 '[.config.outputs[] | select(.output_number == 3) | .quantity] == [33]' \
  "written"

# ------------------------------------- gathered then replaced restores a unit
backups=$work/backups
play u23_before "$work/config.yml" -e target=u23 -e state=gathered || fail "gathering u23 failed"
play backup "$playbooks/backup.yml" -l u23 -e pexu_backup_dir="$backups" || fail "backup.yml failed"
[[ -f $backups/u23.yml ]] || fail "backup.yml saved no u23.yml"
play change_u23 "$work/config.yml" -e target=u23 -e config_var=fifth -e state=replaced ||
  fail "changing u23 failed"
expect change_u23 u23 '.changed == true and (.after.outputs | length) == 2' "replaced"
play restore "$playbooks/restore.yml" -l u23 -e pexu_backup_dir="$backups" || fail "restore.yml failed"
# u24 (changed by the faults play) restored from u23's backup: the two equal.
cp "$backups/u23.yml" "$backups/u24.yml"
play restore_other "$playbooks/restore.yml" -l u24 -e pexu_backup_dir="$backups" ||
  fail "restore.yml onto u24 failed"
play restored "$work/config.yml" -e target=backup -e state=gathered ||
  fail "gathering the restored units failed"
for host in u23 u24; do
  [[ $(result restored "$host" .gathered) == "$(result u23_before u23 .gathered)" ]] ||
    fail "$host is not as u23 was backed up: $(result restored "$host" .gathered)"
done

# ----------------------------------------- bad input: before any connection
play bad "$work/bad.yml" || fail "the bad input play failed as a whole"
for host in $(sed -n 's/^        \(bad_[a-z_]*\):.*/\1/p' "$work/inventory.yml"); do
  expect_failure bad "$host" . "refused"
done
expect_failure bad bad_mode 'detection_mode must be one of' "refused for its mode"
expect_failure bad bad_range '2147483648 is not a whole number' "refused for its range"
expect_failure bad bad_no_key key_file "refused for want of a key file"
[[ $(counts bad_input | sed -n 3p) == "0 connections, 0 waited for their device" ]] ||
  fail "bad input reached the unit: $(counts bad_input)"

echo "ansible: passed"
