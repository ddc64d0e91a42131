# -*- coding: utf-8 -*-
# One unit as pexu-fleet takes it: the options that reach it, and the
# one-unit inventory built from them.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

# The options every module of the collection takes to reach a unit
# (documented in the doc fragment pexu.fleet.unit).
UNIT_ARGUMENT_SPEC = dict(
    host=dict(type='str', required=True),
    port=dict(type='int', default=2000),
    # A path, not a secret: the key stays in the file, which pexu-fleet reads.
    key_file=dict(type='path', no_log=False),
    plain=dict(type='bool', default=False),
    timeout=dict(type='int', default=30),
)

UNIT_REQUIRED_IF = [('plain', False, ('key_file',))]


def unit_argument_spec(**more):
    """The unit's options together with a module's own."""
    spec = dict(UNIT_ARGUMENT_SPEC)
    spec.update(more)
    return spec


def check_unit_options(module):
    """Fails the module on a port or timeout out of range."""
    params = module.params
    if not 1 <= params['port'] <= 65535:
        module.fail_json(msg='port: %d is not a TCP port (1 to 65535)' % params['port'])
    if params['timeout'] < 1:
        module.fail_json(msg='timeout: %d is not a number of seconds from 1' % params['timeout'])


def unit_inventory(params, **fields):
    """The one-unit inventory for pexu-fleet, named by the unit's host; fields
    such as state and config are added as given."""
    unit = dict(host=params['host'], port=params['port'], plain=params['plain'])
    if not params['plain']:
        unit['key_file'] = params['key_file']
    unit.update(fields)
    return dict(units={params['host']: unit})
