# -*- coding: utf-8 -*-
# A unit's configuration in the form pexu-fleet reads and writes: its
# argument spec, the desired configuration taken from a task, and the text
# that diff mode compares.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DETECTION_MODES = ['STATIC', 'ENTERING', 'LEAVING', 'LEAVING_DISJOINT_MANUAL',
                   'LEAVING_DISJOINT_AUTOMATIC']

# Every number of a configuration is a whole number in this range.
LARGEST_NUMBER = 2147483647

SENSOR_SPEC = dict(
    detection_mode=dict(type='str', choices=DETECTION_MODES),
    minimum_allowed_passing_time_in_us=dict(type='int'),
    maximum_allowed_passing_time_in_100ms=dict(type='int'),
    minimum_allowed_size_in_100um=dict(type='int'),
)

CHANNEL_SPEC = dict(
    channel_number=dict(type='int', required=True),
    minimum_size_in_100um=dict(type='int'),
    minimum_passing_time_in_us=dict(type='int'),
    minimum_area_in_us_x_100um=dict(type='int'),
    gap_suppression_time_in_us=dict(type='int'),
    minimum_expected_passing_time_in_100us=dict(type='int'),
)

OUTPUT_SPEC = dict(
    output_number=dict(type='int', required=True),
    quantity=dict(type='int'),
)

CONFIG_SPEC = dict(
    sensor=dict(type='dict', options=SENSOR_SPEC),
    channels=dict(type='list', elements='dict', options=CHANNEL_SPEC),
    outputs=dict(type='list', elements='dict', options=OUTPUT_SPEC),
)

# The entries of a list section are known by their number.
ENTRY_NUMBER = dict(channels='channel_number', outputs='output_number')


def _given(fields):
    """The fields a task named: Ansible fills those it left out with None."""
    return dict((name, value) for name, value in fields.items() if value is not None)


def desired_config(config):
    """The configuration a task asks for, without the fields it left out."""
    desired = {}
    if config.get('sensor') is not None:
        desired['sensor'] = _given(config['sensor'])
    for section in ENTRY_NUMBER:
        if config.get(section) is not None:
            desired[section] = [_given(entry) for entry in config[section]]
    return desired


def _numbers(config):
    """(where, value) for every number of a configuration."""
    for name, value in config.get('sensor', {}).items():
        if name != 'detection_mode':
            yield 'config.sensor.%s' % name, value
    for section in ENTRY_NUMBER:
        for index, entry in enumerate(config.get(section, [])):
            for name, value in entry.items():
                yield 'config.%s[%d].%s' % (section, index, name), value


def number_errors(config):
    """What is wrong with the numbers of a desired configuration: each must
    be a whole number from 0 to LARGEST_NUMBER (a yes or no is none)."""
    return ['%s: %r is not a whole number from 0 to %d' % (where, value, LARGEST_NUMBER)
            for where, value in _numbers(config)
            if isinstance(value, bool) or not 0 <= value <= LARGEST_NUMBER]


def config_lines(config):
    """A configuration as one line per field, "sensor.detection_mode: LEAVING",
    "channels[2].minimum_size_in_100um: 10" (2 being the channel's number),
    in the unit's order: the text diff mode compares."""
    if not config:
        return ''
    lines = ['sensor.%s: %s' % item for item in config.get('sensor', {}).items()]
    for section, number_field in ENTRY_NUMBER.items():
        for entry in config.get(section, []):
            number = entry.get(number_field)
            lines.extend('%s[%s].%s: %s' % (section, number, name, value)
                         for name, value in entry.items() if name != number_field)
    return ''.join(line + '\n' for line in lines)
