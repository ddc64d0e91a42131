# -*- coding: utf-8 -*-
# Runs pexu-fleet for one unit and reads the unit's part of its JSON
# document. pexu-fleet does all the talking to the unit; nothing here knows
# the link or its messages.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json

# The form of pexu-fleet's JSON document that this collection reads.
DOCUMENT_FORMAT = 1

# pexu-fleet's exit status for each outcome of a unit, per command: a report
# and an exit status that disagree are a fault, never a success.
EXIT_STATUS = {
    'plan': dict(unchanged=0, would_change=2, failed=1),
    'apply': dict(unchanged=0, changed=0, failed=1),
    'show': dict(read=0, failed=1),
    'info': dict(read=0, failed=1),
    'run': dict(done=0, failed=1),
}

# The Ansible verbosity (-vvv) from which pexu-fleet logs its steps.
LOG_VERBOSITY = 3


def unit_address(params):
    """host:port, as messages name the unit."""
    return '%s:%d' % (params['host'], params['port'])


def fleet_arguments(module, command, *options):
    """pexu-fleet's command line for a one-unit inventory on standard input."""
    arguments = [module.get_bin_path('pexu-fleet', required=True)]
    arguments.extend(command)
    arguments.extend(options)
    arguments.extend(['--json', '--timeout', '%ds' % module.params['timeout']])
    if module._verbosity >= LOG_VERBOSITY:
        arguments.append('--verbose')
    arguments.append('-')
    return arguments


def _refusal(stderr):
    """pexu-fleet's own words on standard error, on one line."""
    return '; '.join(line.strip() for line in stderr.splitlines() if line.strip())


def _document(module, command, rc, stdout, stderr):
    """The JSON document of a run, or a failure of the module that says why
    there is none."""
    try:
        document = json.loads(stdout)
    except ValueError:
        document = None
    if not isinstance(document, dict):
        what = _refusal(stderr) or 'no output'
        module.fail_json(msg='pexu-fleet %s exited with status %d without a report: %s'
                         % (command, rc, what), rc=rc)
    if document.get('format') != DOCUMENT_FORMAT:
        module.fail_json(msg='pexu-fleet %s wrote a report of format %r; this collection reads format %d'
                         % (command, document.get('format'), DOCUMENT_FORMAT), rc=rc)
    return document


def _only_unit(module, command, rc, document):
    """The one unit of a document made for a one-unit inventory."""
    units = document.get('units')
    if not isinstance(units, list) or len(units) != 1 or not isinstance(units[0], dict):
        module.fail_json(msg='pexu-fleet %s reported %s units for one unit'
                         % (command, len(units) if isinstance(units, list) else 'no'), rc=rc)
    return units[0]


def failure_message(params, failure):
    """A unit's failure in words: the unit, the step and the reason."""
    failure = failure or {}
    message = '%s: %s: %s' % (unit_address(params), failure.get('step', 'unknown step'),
                              failure.get('reason', 'no reason given'))
    if failure.get('step') == 'running':
        message += ' (with stop_to_write: true the unit is stopped for the write and started again)'
    return message


def run_fleet(module, command, inventory, *options):
    """Runs pexu-fleet COMMAND for the one unit of the inventory and returns
    (unit, log): the unit's part of the document, and pexu-fleet's log lines
    when it was asked for them. A unit that failed, a report that disagrees
    with the exit status, or no report at all fails the module."""
    verb = command[0]
    arguments = fleet_arguments(module, command, *options)
    rc, stdout, stderr = module.run_command(arguments, data=json.dumps(inventory))
    document = _document(module, verb, rc, stdout, stderr)
    unit = _only_unit(module, verb, rc, document)
    log = stderr.splitlines() if '--verbose' in arguments else []
    outcome = unit.get('outcome')
    expected_rc = EXIT_STATUS[verb].get(outcome)
    if outcome == 'failed':
        module.fail_json(msg=failure_message(module.params, unit.get('failure')),
                         failure=unit.get('failure'), before=unit.get('before'),
                         after=unit.get('after'), changes=unit.get('changes', []),
                         running=unit.get('running'), log=log, rc=rc)
    if expected_rc is None or rc != expected_rc:
        module.fail_json(msg='pexu-fleet %s exited with status %d but reported the unit %s%s'
                         % (verb, rc, outcome, ': ' + _refusal(stderr) if stderr.strip() else ''),
                         rc=rc, log=log)
    return unit, log
