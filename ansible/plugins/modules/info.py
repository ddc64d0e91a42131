#!/usr/bin/python
# -*- coding: utf-8 -*-
# pexu.fleet.info: what a PEXU unit's queries report, read through
# pexu-fleet.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: info
short_description: Read what a PEXU unit reports
version_added: 2.1.0
description:
  - >-
    Runs the queries of one PEXU unit and returns what they report: its
    version, its info (serial number, channels and outputs), its status
    (running, signal, latest error, counters), its timers and its
    configuration, each in the protocol's own field names.
  - Changes nothing; in check mode it runs the same queries.
author:
  - PEXU remote maintainers (@pexu)
extends_documentation_fragment:
  - pexu.fleet.unit
attributes:
  check_mode:
    description: Runs the same queries, which change nothing.
    support: full
  diff_mode:
    description: Nothing changes, so there is nothing to show.
    support: none
seealso:
  - module: pexu.fleet.config
  - module: pexu.fleet.command
'''

EXAMPLES = r'''
# The modules run on the control machine, which reaches the units.
- name: Read every unit of hall 7
  hosts: hall_7
  connection: local
  gather_facts: false
  tasks:
    - name: Query the unit
      pexu.fleet.info:
        host: "{{ ansible_host | default(inventory_hostname) }}"
        key_file: /etc/pexu/keys/site.key
      register: unit

    - name: Say which units do not run
      ansible.builtin.debug:
        msg: "{{ inventory_hostname }} (serial {{ unit.info.serial_number }}) is stopped"
      when: not unit.status.running

- name: Query a simulated unit without the key exchange
  pexu.fleet.info:
    host: 127.0.0.1
    plain: true
  delegate_to: localhost
'''

RETURN = r'''
version:
  description: What get_version reports.
  returned: success
  type: dict
  sample: {interface_version: 2}
info:
  description: What get_info reports.
  returned: success
  type: dict
  sample: {serial_number: 4711, channels_count: 4, outputs_count: 4, output_number: [1, 2, 3, 4]}
status:
  description: What get_status reports.
  returned: success
  type: dict
  sample: {running: false, signal_stength_ok: true, latest_error: RC_ERROR_NONE, channels_count: 4,
           channel_count: [0, 0, 0, 0], outputs_count: 4, output_number: [1, 2, 3, 4], count: [0, 0, 0, 0]}
timer:
  description: What get_timer reports.
  returned: success
  type: dict
  sample: {object_detection_timer_in_us: 55848, general_purpose_timer_in_us: 0}
config:
  description: The unit's configuration, in the form pexu.fleet.config's I(config) takes.
  returned: success
  type: dict
failure:
  description: Where a failed unit failed, C(step), and why, C(reason).
  returned: failed
  type: dict
log:
  description: pexu-fleet's log lines, at verbosity -vvv and above.
  returned: at -vvv
  type: list
  elements: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.pexu.fleet.plugins.module_utils.fleet_run import (
    run_fleet, unit_address)
from ansible_collections.pexu.fleet.plugins.module_utils.unit import (
    UNIT_REQUIRED_IF, check_unit_options, unit_argument_spec, unit_inventory)

ARGUMENT_SPEC = unit_argument_spec()

REPORTS = ('version', 'info', 'status', 'timer', 'config')


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, required_if=UNIT_REQUIRED_IF,
                           supports_check_mode=True)
    check_unit_options(module)
    unit, log = run_fleet(module, ['info'], unit_inventory(module.params))
    report = unit.get('report')
    if not isinstance(report, dict):
        module.fail_json(msg='pexu-fleet info reported nothing for %s' % unit_address(module.params))
    result = dict((name, report.get(name)) for name in REPORTS)
    if log:
        result['log'] = log
    module.exit_json(changed=False, **result)


if __name__ == '__main__':
    main()
