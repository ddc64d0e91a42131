#!/usr/bin/python
# -*- coding: utf-8 -*-
# pexu.fleet.config: a PEXU unit's configuration, set, replaced or gathered
# through pexu-fleet.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: config
short_description: Set, replace or gather a PEXU unit's configuration
version_added: 2.1.0
description:
  - Brings the configuration of one PEXU unit (its sensor, its channels and
    its outputs) to the configuration a task gives, or reads it.
  - The unit is read first and only the sections that differ are written;
    every section written is read back and compared, and a unit that kept
    other values fails. The same task run twice reports no change and
    writes nothing the second time.
  - In check mode the unit is only read, and C(changed) is what the real
    run would report; with C(--diff) the fields that would change are shown
    before and after, one line per field.
  - A unit that runs takes no configuration. Such a unit fails before
    anything is written, and goes on running, unless I(stop_to_write=true).
author:
  - PEXU remote maintainers (@pexu)
extends_documentation_fragment:
  - pexu.fleet.unit
attributes:
  check_mode:
    description: Reads the unit and reports what the real run would change, writing nothing.
    support: full
  diff_mode:
    description: Shows each field that changes, as read before and as read back (or as planned).
    support: full
options:
  state:
    description:
      - C(merged) sets the fields that I(config) names and leaves every other
        field as the unit has it. Channels are matched by I(channel_number),
        outputs by I(output_number).
      - C(replaced) makes each section that I(config) names exactly what it
        gives, sections it does not name staying as they are. The list of
        channels or outputs given becomes the unit's list, in that order, so
        every entry, and a sensor given, must name all its fields.
      - C(gathered) reads the unit's configuration and returns it under
        C(gathered), in the form that I(config) takes, changing nothing;
        gathered from one unit and C(replaced) onto another, it makes the
        two equal.
    type: str
    choices: [merged, replaced, gathered]
    default: merged
  config:
    description:
      - The desired configuration; required with I(state=merged) and
        I(state=replaced), not taken with I(state=gathered).
      - Every number is a whole number from 0 to 2147483647.
    type: dict
    suboptions:
      sensor:
        description: The sensor's settings.
        type: dict
        suboptions:
          detection_mode:
            description: The detection mode, by its name.
            type: str
            choices: [STATIC, ENTERING, LEAVING, LEAVING_DISJOINT_MANUAL, LEAVING_DISJOINT_AUTOMATIC]
          minimum_allowed_passing_time_in_us:
            description: The minimum allowed passing time, in microseconds.
            type: int
          maximum_allowed_passing_time_in_100ms:
            description: The maximum allowed passing time, in units of 100 ms.
            type: int
          minimum_allowed_size_in_100um:
            description: The minimum allowed size, in units of 100 micrometres.
            type: int
      channels:
        description:
          - The detection channels (at most four), each known by its
            I(channel_number).
        type: list
        elements: dict
        suboptions:
          channel_number:
            description: The channel's number, as the unit numbers its channels.
            type: int
            required: true
          minimum_size_in_100um:
            description: The minimum size, in units of 100 micrometres.
            type: int
          minimum_passing_time_in_us:
            description: The minimum passing time, in microseconds.
            type: int
          minimum_area_in_us_x_100um:
            description: The minimum area, in microseconds times 100 micrometres.
            type: int
          gap_suppression_time_in_us:
            description: The gap suppression time, in microseconds.
            type: int
          minimum_expected_passing_time_in_100us:
            description: The minimum expected passing time, in units of 100 microseconds.
            type: int
      outputs:
        description:
          - The outputs (at most four), each known by its I(output_number).
        type: list
        elements: dict
        suboptions:
          output_number:
            description: The output's number, as the unit numbers its outputs.
            type: int
            required: true
          quantity:
            description: The quantity set for the output.
            type: int
  stop_to_write:
    description:
      - When the unit runs, stop it, write, read back and start it again;
        it is started again also when a write or the read-back fails.
        The result says how long the unit was stopped.
      - Without it a running unit with changes pending fails before
        anything is written, in check mode too.
    type: bool
    default: false
seealso:
  - module: pexu.fleet.info
  - module: pexu.fleet.command
'''

EXAMPLES = r'''
# The modules run on the control machine, which reaches the units: a play
# with "connection: local", whose hosts are the units.
- name: Configure the units of hall 7
  hosts: hall_7
  connection: local
  gather_facts: false
  tasks:
    - name: Leaving mode and a larger minimum size on channel 2
      pexu.fleet.config:
        host: "{{ ansible_host | default(inventory_hostname) }}"
        key_file: /etc/pexu/keys/site.key
        config:
          sensor:
            detection_mode: LEAVING
          channels:
            - channel_number: 2
              minimum_size_in_100um: 12

# Or, in a play that runs elsewhere, one task delegated to the control machine.
- name: Set output 1 of a running unit, stopping it for the write
  pexu.fleet.config:
    host: 10.1.7.21
    key_file: /etc/pexu/keys/site.key
    stop_to_write: true
    config:
      outputs:
        - output_number: 1
          quantity: 100
  delegate_to: localhost

- name: Make the outputs exactly these two, whatever the unit had
  pexu.fleet.config:
    host: 10.1.7.21
    key_file: /etc/pexu/keys/site.key
    state: replaced
    config:
      outputs:
        - {output_number: 1, quantity: 100}
        - {output_number: 2, quantity: 10}
  delegate_to: localhost

- name: Back up a unit's configuration
  pexu.fleet.config:
    host: 10.1.7.21
    key_file: /etc/pexu/keys/site.key
    state: gathered
  delegate_to: localhost
  register: backup

- name: Restore it, on this unit or another
  pexu.fleet.config:
    host: 10.1.7.22
    key_file: /etc/pexu/keys/site.key
    state: replaced
    config: "{{ backup.gathered }}"
  delegate_to: localhost
'''

RETURN = r'''
before:
  description:
    - The unit's configuration as read before anything was written, in the
      form I(config) takes; null when the unit could not be read.
  returned: always
  type: dict
  sample:
    sensor:
      detection_mode: LEAVING
      minimum_allowed_passing_time_in_us: 1000
      maximum_allowed_passing_time_in_100ms: 50
      minimum_allowed_size_in_100um: 10
    channels:
      - channel_number: 1
        minimum_size_in_100um: 10
        minimum_passing_time_in_us: 1000
        minimum_area_in_us_x_100um: 5000
        gap_suppression_time_in_us: 2000
        minimum_expected_passing_time_in_100us: 20
    outputs:
      - output_number: 1
        quantity: 1
after:
  description:
    - The configuration as read back after the writes; in check mode, the
      configuration as read with the desired one applied. Equal to
      I(before) when nothing changed; null when the unit could not be read.
  returned: always
  type: dict
changes:
  description:
    - Each field that changed (in check mode, that would change), with its
      section, the number of its channel or output, and its value before
      and after. An added or removed channel or output has I(field) null
      and the whole entry as its value; a list whose entries only change
      places has I(field) null and the lists of numbers as its values.
  returned: when state is merged or replaced
  type: list
  elements: dict
  sample:
    - {section: sensor, field: detection_mode, before: LEAVING, after: STATIC}
    - {section: channels, channel_number: 2, field: minimum_size_in_100um, before: 10, after: 12}
gathered:
  description: The unit's configuration, in the form I(config) takes.
  returned: when state is gathered
  type: dict
running:
  description: Whether the unit was running when it was read.
  returned: when the unit's status was read
  type: bool
stopped_seconds:
  description: How long the unit was stopped for the write, with I(stop_to_write=true).
  returned: when the unit was stopped for the write
  type: float
  sample: 0.84
failure:
  description: Where a failed unit failed, C(step), and why, C(reason).
  returned: failed
  type: dict
  sample: {step: read_back, reason: "channels: the unit kept minimum_size_in_100um 10 of channel 1, not 12"}
log:
  description: pexu-fleet's log lines, at verbosity -vvv and above.
  returned: at -vvv
  type: list
  elements: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.pexu.fleet.plugins.module_utils.configuration import (
    CONFIG_SPEC, config_lines, desired_config, number_errors)
from ansible_collections.pexu.fleet.plugins.module_utils.fleet_run import (
    failure_message, run_fleet, unit_address)
from ansible_collections.pexu.fleet.plugins.module_utils.unit import (
    UNIT_REQUIRED_IF, check_unit_options, unit_argument_spec, unit_inventory)

ARGUMENT_SPEC = unit_argument_spec(
    state=dict(type='str', default='merged', choices=['merged', 'replaced', 'gathered']),
    config=dict(type='dict', options=CONFIG_SPEC),
    stop_to_write=dict(type='bool', default=False),
)

REQUIRED_IF = UNIT_REQUIRED_IF + [
    ('state', 'merged', ('config',)),
    ('state', 'replaced', ('config',)),
]

# What a running unit without stop_to_write gets in check mode: the failure
# the real run would meet.
RUNNING_FAILURE = dict(step='running', reason='the unit is running and takes no configuration')


def with_log(result, log):
    """The result, with pexu-fleet's log lines when there are any."""
    if log:
        result['log'] = log
    return result


def gather(module):
    """Returns the unit's configuration under gathered."""
    if module.params['config'] is not None:
        module.fail_json(msg='config is not taken with state gathered, which only reads the unit')
    unit, log = run_fleet(module, ['show'], unit_inventory(module.params))
    config = unit.get('before')
    if not isinstance(config, dict):
        module.fail_json(msg='pexu-fleet show reported no configuration for %s'
                         % unit_address(module.params))
    module.exit_json(**with_log(dict(changed=False, gathered=config, before=config,
                                     after=config), log))


def diff(module, before, after):
    """before and after, one line per field, for diff mode."""
    address = unit_address(module.params)
    return dict(before=config_lines(before), after=config_lines(after),
                before_header='%s as read' % address,
                after_header='%s as %s' % (address, 'planned' if module.check_mode else 'read back'))


def configure(module):
    """Plans (check mode) or applies the desired configuration."""
    params = module.params
    desired = desired_config(params['config'])
    errors = number_errors(desired)
    if errors:
        module.fail_json(msg='; '.join(errors))
    inventory = unit_inventory(params, state=params['state'], config=desired)
    options = ['--stop-to-write'] if params['stop_to_write'] else []
    unit, log = run_fleet(module, ['plan' if module.check_mode else 'apply'], inventory, *options)
    before, after = unit.get('before'), unit.get('after')
    if unit['outcome'] == 'unchanged' and after is None:
        after = before  # nothing written, nothing read back
    result = dict(changed=unit['outcome'] in ('changed', 'would_change'),
                  before=before, after=after, changes=unit.get('changes', []))
    for name in ('running', 'stopped_seconds'):
        if name in unit:
            result[name] = unit[name]
    if module.check_mode and unit.get('needs_stop') and not params['stop_to_write']:
        del result['changed']
        module.fail_json(msg=failure_message(params, RUNNING_FAILURE), failure=RUNNING_FAILURE,
                         **with_log(result, log))
    if module._diff:
        result['diff'] = diff(module, before, after)
    module.exit_json(**with_log(result, log))


def main():
    module = AnsibleModule(argument_spec=ARGUMENT_SPEC, required_if=REQUIRED_IF,
                           supports_check_mode=True)
    check_unit_options(module)
    if module.params['state'] == 'gathered':
        gather(module)
    else:
        configure(module)


if __name__ == '__main__':
    main()
