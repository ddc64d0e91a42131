#!/usr/bin/python
# -*- coding: utf-8 -*-
# pexu.fleet.command: a control command sent to a PEXU unit through
# pexu-fleet.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: command
short_description: Start, stop or reset a PEXU unit
version_added: 2.1.0
description:
  - Sends one control command to one PEXU unit and reports the unit's
    answer; a command the unit refuses fails with the unit's reason.
  - A command is never idempotent, the unit acting on it each time, so
    the task always reports C(changed).
  - In check mode nothing is sent and the task reports C(changed).
author:
  - PEXU remote maintainers (@pexu)
extends_documentation_fragment:
  - pexu.fleet.unit
attributes:
  check_mode:
    description: Sends nothing and reports the change the real run makes.
    support: full
  diff_mode:
    description: A command has no before and after to show.
    support: none
options:
  command:
    description:
      - C(start) makes the unit run, C(stop) stops it, C(reset_counters)
        resets its counters, C(automatic_mode_restart) restarts it in
        automatic mode; a unit that is not in automatic mode refuses the
        last (PEXU not in automatic mode).
    type: str
    required: true
    choices: [start, stop, reset_counters, automatic_mode_restart]
seealso:
  - module: pexu.fleet.config
  - module: pexu.fleet.info
'''

EXAMPLES = r'''
# The modules run on the control machine, which reaches the units.
- name: Reset the counters of hall 7, ten units at a time
  hosts: hall_7
  connection: local
  gather_facts: false
  serial: 10
  tasks:
    - name: Reset the counters
      pexu.fleet.command:
        host: "{{ ansible_host | default(inventory_hostname) }}"
        key_file: /etc/pexu/keys/site.key
        command: reset_counters

- name: Start a unit
  pexu.fleet.command:
    host: 10.1.7.21
    key_file: /etc/pexu/keys/site.key
    command: start
  delegate_to: localhost
'''

RETURN = r'''
command:
  description: The command sent (in check mode, that would have been sent).
  returned: always
  type: str
  sample: start
failure:
  description: Where a failed unit failed, C(step), and why, C(reason).
  returned: failed
  type: dict
  sample: {step: start, reason: "the unit refused the command: PEXU not in automatic mode"}
log:
  description: pexu-fleet's log lines, at verbosity -vvv and above.
  returned: at -vvv
  type: list
  elements: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.pexu.fleet.plugins.module_utils.fleet_run import run_fleet
from ansible_collections.pexu.fleet.plugins.module_utils.unit import (
    UNIT_REQUIRED_IF, check_unit_options, unit_argument_spec, unit_inventory)

ARGUMENT_SPEC = unit_argument_spec(
    command=dict(type='str', required=True,
                 choices=['start', 'stop', 'reset_counters', 'automatic_mode_restart']),
)


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, required_if=UNIT_REQUIRED_IF,
                           supports_check_mode=True)
    check_unit_options(module)
    command = module.params['command']
    if module.check_mode:
        # The real run's first need, looked for; nothing is run.
        module.get_bin_path('pexu-fleet', required=True)
        module.exit_json(changed=True, command=command)
    _unit, log = run_fleet(module, ['run', command], unit_inventory(module.params))
    result = dict(changed=True, command=command)
    if log:
        result['log'] = log
    module.exit_json(**result)


if __name__ == '__main__':
    main()
