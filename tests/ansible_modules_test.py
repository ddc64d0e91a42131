#!/usr/bin/env python3
"""The modules of the collection pexu.fleet against a stand-in pexu-fleet.

Each case runs one module as Ansible runs it (its arguments in a file, its
result as JSON on standard output), with a stand-in pexu-fleet first on PATH
that records its command line and the inventory on its standard input and
answers with the case's exit status and document. The cases check the
collection's side of the interface: the command lines and one-unit
inventories it builds, and how it reads a unit's outcome, changes and
failure; and that bad input fails before pexu-fleet is run. They also
check that every module's documentation names exactly the options its
argument spec takes.

Usage: ansible_modules_test.py COLLECTIONS_DIR
COLLECTIONS_DIR holds ansible_collections/pexu/fleet; run with the Python
that runs Ansible, whose ansible-doc must be on PATH.
"""

import concurrent.futures
import copy
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

COLLECTIONS_DIR = None  # from the command line

KEY_FILE = '/etc/pexu/keys/site.key'

SENSOR = {'detection_mode': 'LEAVING', 'minimum_allowed_passing_time_in_us': 1000,
          'maximum_allowed_passing_time_in_100ms': 50, 'minimum_allowed_size_in_100um': 10}
CHANNEL_1 = {'channel_number': 1, 'minimum_size_in_100um': 10,
             'minimum_passing_time_in_us': 1000, 'minimum_area_in_us_x_100um': 5000,
             'gap_suppression_time_in_us': 2000, 'minimum_expected_passing_time_in_100us': 20}
BEFORE = {'sensor': SENSOR, 'channels': [CHANNEL_1],
          'outputs': [{'output_number': 1, 'quantity': 1}, {'output_number': 2, 'quantity': 1}]}
AFTER = copy.deepcopy(BEFORE)
AFTER['sensor']['detection_mode'] = 'STATIC'
AFTER['outputs'][1]['quantity'] = 5
CHANGES = [
    {'section': 'sensor', 'field': 'detection_mode', 'before': 'LEAVING', 'after': 'STATIC'},
    {'section': 'outputs', 'output_number': 2, 'field': 'quantity', 'before': 1, 'after': 5},
]
DESIRED = {'sensor': {'detection_mode': 'STATIC'}, 'outputs': [{'output_number': 2, 'quantity': 5}]}
REPORT = {'version': {'interface_version': 2},
          'info': {'serial_number': 4711, 'channels_count': 1, 'outputs_count': 2},
          'status': {'running': False}, 'timer': {'object_detection_timer_in_us': 7},
          'config': BEFORE}
READ_BACK_FAILURE = {'step': 'read_back',
                     'reason': 'sensor: the unit kept detection_mode LEAVING, not STATIC'}


def document(command, *units, **more):
    """pexu-fleet's JSON document of a run over the given units."""
    doc = {'format': 1, 'command': command, 'run_command': None, 'inventory': '-',
           'check_time': 1766024273.25, 'duration_seconds': 0.5, 'units': list(units),
           'summary': {}}
    doc.update(more)
    return doc


def unit(outcome, **fields):
    """One unit of a document, host h.example."""
    result = {'name': 'h.example', 'host': 'h.example', 'port': 2000, 'outcome': outcome}
    result.update(fields)
    return result


def answer(rc, doc=None, stdout=None, stderr=''):
    """What the stand-in answers: exit status, standard output and error."""
    return {'rc': rc, 'stdout': json.dumps(doc) if doc is not None else (stdout or ''),
            'stderr': stderr}


def inventory(**fields):
    """The one-unit inventory the modules should give pexu-fleet."""
    entry = {'host': 'h.example', 'port': 2000, 'plain': False, 'key_file': KEY_FILE}
    entry.update(fields)
    if entry['plain']:
        del entry['key_file']
    return {'units': {'h.example': entry}}


BASE = {'host': 'h.example', 'key_file': KEY_FILE}

PLAN = ['plan', '--json', '--timeout', '30s', '-']
APPLY = ['apply', '--json', '--timeout', '30s', '-']
SHOW = ['show', '--json', '--timeout', '30s', '-']

# Each case: name, module, its arguments, Ansible's flags (check, diff,
# verbosity), the stand-in's answer (None: it must not be run), and what the
# result must hold: 'failed', 'changed', 'msg' (a pattern), 'argv' and
# 'inventory' (what pexu-fleet got), 'result' (fields and their values),
# 'absent' (fields the result must not have).
CASES = [
    ('check mode plans and predicts a change', 'config',
     dict(BASE, config=DESIRED), dict(check=True, diff=True),
     answer(2, document('plan', unit('would_change', changes=CHANGES, before=BEFORE, after=AFTER,
                                     running=False, needs_stop=False))),
     dict(failed=False, changed=True, argv=PLAN,
          inventory=inventory(state='merged', config=DESIRED),
          result=dict(before=BEFORE, after=AFTER, changes=CHANGES, running=False),
          diff_lines=(['-sensor.detection_mode: LEAVING', '-outputs[2].quantity: 1'],
                      ['+sensor.detection_mode: STATIC', '+outputs[2].quantity: 5']))),
    ('check mode with nothing to change', 'config',
     dict(BASE, config=DESIRED), dict(check=True),
     answer(0, document('plan', unit('unchanged', changes=[], before=AFTER, after=AFTER))),
     dict(failed=False, changed=False, argv=PLAN, result=dict(before=AFTER, after=AFTER, changes=[]),
          absent=['diff'])),
    ('apply that changes the unit', 'config',
     dict(BASE, config=DESIRED), dict(diff=True),
     answer(0, document('apply', unit('changed', changes=CHANGES, before=BEFORE, after=AFTER))),
     dict(failed=False, changed=True, argv=APPLY,
          inventory=inventory(state='merged', config=DESIRED),
          result=dict(before=BEFORE, after=AFTER, changes=CHANGES),
          diff_lines=(['-sensor.detection_mode: LEAVING', '-outputs[2].quantity: 1'],
                      ['+sensor.detection_mode: STATIC', '+outputs[2].quantity: 5']))),
    ('apply with nothing to change', 'config',
     dict(BASE, config=DESIRED), {},
     answer(0, document('apply', unit('unchanged', changes=[], before=AFTER, after=AFTER))),
     dict(failed=False, changed=False, argv=APPLY, absent=['diff'])),
    ('apply with nothing to change and nothing read back: after is before', 'config',
     dict(BASE, config=DESIRED), dict(diff=True),
     answer(0, document('apply', unit('unchanged', changes=[], before=AFTER))),
     dict(failed=False, changed=False, result=dict(before=AFTER, after=AFTER),
          diff_lines=([], []))),
    ('a running unit without stop_to_write fails in check mode as it would for real', 'config',
     dict(BASE, config=DESIRED), dict(check=True),
     answer(2, document('plan', unit('would_change', changes=CHANGES, before=BEFORE, after=AFTER,
                                     running=True, needs_stop=True))),
     dict(failed=True, msg=r'^h\.example:2000: running: .*stop_to_write: true', argv=PLAN,
          result=dict(failure={'step': 'running',
                               'reason': 'the unit is running and takes no configuration'}),
          absent=['changed'])),
    ('a running unit with stop_to_write is planned with it', 'config',
     dict(BASE, config=DESIRED, stop_to_write=True), dict(check=True),
     answer(2, document('plan', unit('would_change', changes=CHANGES, before=BEFORE, after=AFTER,
                                     running=True, needs_stop=True))),
     dict(failed=False, changed=True,
          argv=['plan', '--stop-to-write', '--json', '--timeout', '30s', '-'])),
    ('apply with stop_to_write says how long the unit was stopped', 'config',
     dict(BASE, config=DESIRED, stop_to_write=True), {},
     answer(0, document('apply', unit('changed', changes=CHANGES, before=BEFORE, after=AFTER,
                                      running=True, stopped_seconds=0.84))),
     dict(failed=False, changed=True,
          argv=['apply', '--stop-to-write', '--json', '--timeout', '30s', '-'],
          result=dict(stopped_seconds=0.84, running=True))),
    ('a failed read-back fails with the step and the reason', 'config',
     dict(BASE, config=DESIRED), {},
     answer(1, document('apply', unit('failed', changes=CHANGES, before=BEFORE, after=BEFORE,
                                      failure=READ_BACK_FAILURE))),
     dict(failed=True, msg=r'^h\.example:2000: read_back: sensor: the unit kept detection_mode '
                           r'LEAVING, not STATIC$',
          result=dict(failure=READ_BACK_FAILURE, before=BEFORE, after=BEFORE))),
    ('a running unit refused by apply: the message names stop_to_write', 'config',
     dict(BASE, config=DESIRED), {},
     answer(1, document('apply', unit('failed', before=BEFORE, running=True, failure={
         'step': 'running', 'reason': 'the unit runs; --stop-to-write stops it for the write'}))),
     dict(failed=True, msg=r'^h\.example:2000: running: .*--stop-to-write.*stop_to_write: true')),
    ('a change reported with a failed exit status is a failure', 'config',
     dict(BASE, config=DESIRED), {},
     answer(1, document('apply', unit('changed', changes=CHANGES, before=BEFORE, after=AFTER))),
     dict(failed=True, msg=r'exited with status 1 but reported the unit changed')),
    ('a failure reported with exit status 0 is a failure', 'config',
     dict(BASE, config=DESIRED), {},
     answer(0, document('apply', unit('failed', failure={'step': 'connect', 'reason': 'refused'}))),
     dict(failed=True, msg=r'^h\.example:2000: connect: refused$')),
    ('a unit not attempted is a failure', 'config',
     dict(BASE, config=DESIRED), {},
     answer(1, document('apply', unit('not_attempted'))),
     dict(failed=True, msg=r'reported the unit not_attempted')),
    ('bad input: pexu-fleet\'s own words, no report', 'config',
     dict(BASE, config={'channels': [{'channel_number': 1}, {'channel_number': 1}]}), {},
     answer(1, stderr='-:1: channels: channel 1 given twice\n-:1: key_file: readable by others\n'),
     dict(failed=True, msg=r'without a report: -:1: channels: channel 1 given twice; '
                           r'-:1: key_file: readable by others$')),
    ('a crash with no output', 'config',
     dict(BASE, config=DESIRED), {},
     answer(134),
     dict(failed=True, msg=r'exited with status 134 without a report: no output$')),
    ('a document of another format', 'config',
     dict(BASE, config=DESIRED), {},
     answer(0, dict(document('apply', unit('unchanged')), format=2)),
     dict(failed=True, msg=r'format 2; this collection reads format 1')),
    ('a document of two units', 'config',
     dict(BASE, config=DESIRED), {},
     answer(0, document('apply', unit('unchanged'), unit('unchanged'))),
     dict(failed=True, msg=r'reported 2 units for one unit')),
    ('replaced, plain: no key file goes to pexu-fleet', 'config',
     dict(BASE, plain=True, state='replaced',
          config={'outputs': [{'output_number': 1, 'quantity': 3}]}), {},
     answer(0, document('apply', unit('unchanged', before=BEFORE, after=BEFORE))),
     dict(failed=False, changed=False,
          inventory=inventory(plain=True, state='replaced',
                              config={'outputs': [{'output_number': 1, 'quantity': 3}]}))),
    ('port and timeout reach pexu-fleet', 'config',
     dict(BASE, port=2001, timeout=5, config=DESIRED), {},
     answer(0, document('apply', unit('unchanged', before=BEFORE, after=BEFORE))),
     dict(failed=False, argv=['apply', '--json', '--timeout', '5s', '-'],
          inventory=inventory(port=2001, state='merged', config=DESIRED))),
    ('-vvv passes --verbose and returns the log', 'config',
     dict(BASE, config=DESIRED), dict(verbosity=3),
     answer(0, document('apply', unit('unchanged', before=BEFORE, after=BEFORE)),
            stderr='pexu-fleet: h.example: connected\n'),
     dict(failed=False, argv=['apply', '--json', '--timeout', '30s', '--verbose', '-'],
          result=dict(log=['pexu-fleet: h.example: connected']))),
    ('gathered reads the configuration', 'config',
     dict(BASE, state='gathered'), dict(check=True),
     answer(0, document('show', unit('read', before=BEFORE))),
     dict(failed=False, changed=False, argv=SHOW, inventory=inventory(),
          result=dict(gathered=BEFORE, before=BEFORE, after=BEFORE))),
    ('gathered with nothing read', 'config',
     dict(BASE, state='gathered'), {},
     answer(0, document('show', unit('read'))),
     dict(failed=True, msg=r'reported no configuration')),
    # Bad input: the module fails and pexu-fleet is never run.
    ('gathered takes no config', 'config',
     dict(BASE, state='gathered', config=DESIRED), {}, None,
     dict(failed=True, msg=r'config is not taken with state gathered')),
    ('merged needs a config', 'config',
     dict(BASE), {}, None,
     dict(failed=True, msg=r'state is merged but all of the following are missing: config')),
    ('a key file is needed unless plain', 'config',
     dict(host='h.example', config=DESIRED), {}, None,
     dict(failed=True, msg=r'plain is False but all of the following are missing: key_file')),
    ('a number below 0', 'config',
     dict(BASE, config={'channels': [{'channel_number': 1, 'minimum_size_in_100um': -1}]}), {}, None,
     dict(failed=True, msg=r'config\.channels\[0\]\.minimum_size_in_100um: -1 is not a whole number '
                           r'from 0 to 2147483647')),
    ('a number above 2147483647', 'config',
     dict(BASE, config={'sensor': {'minimum_allowed_size_in_100um': 2147483648}}), {}, None,
     dict(failed=True, msg=r'config\.sensor\.minimum_allowed_size_in_100um: 2147483648 is not')),
    ('a yes for a number', 'config',
     dict(BASE, config={'outputs': [{'output_number': 1, 'quantity': True}]}), {}, None,
     dict(failed=True, msg=r'config\.outputs\[0\]\.quantity: True is not a whole number')),
    ('a text for a number', 'config',
     dict(BASE, config={'outputs': [{'output_number': 1, 'quantity': 'many'}]}), {}, None,
     dict(failed=True, msg=r"argument 'quantity' is of type .*str.* found in 'config -> outputs'")),
    ('an unknown detection mode', 'config',
     dict(BASE, config={'sensor': {'detection_mode': 'SIDEWAYS'}}), {}, None,
     dict(failed=True, msg=r'detection_mode must be one of: STATIC, ENTERING, LEAVING')),
    ('an unknown field', 'config',
     dict(BASE, config={'sensor': {'detection_mod': 'STATIC'}}), {}, None,
     dict(failed=True, msg=r'Unsupported parameters.*detection_mod')),
    ('a channel without its number', 'config',
     dict(BASE, config={'channels': [{'minimum_size_in_100um': 3}]}), {}, None,
     dict(failed=True, msg=r'missing required arguments: channel_number')),
    ('a port out of range', 'config',
     dict(BASE, port=70000, config=DESIRED), {}, None,
     dict(failed=True, msg=r'^port: 70000 is not a TCP port')),
    ('a timeout of 0', 'info',
     dict(BASE, timeout=0), {}, None,
     dict(failed=True, msg=r'^timeout: 0 is not a number of seconds from 1')),
    # info
    ('info returns what the queries report', 'info',
     dict(BASE), dict(check=True),
     answer(0, document('info', unit('read', report=REPORT))),
     dict(failed=False, changed=False, argv=['info', '--json', '--timeout', '30s', '-'],
          inventory=inventory(), result=REPORT)),
    ('info of a unit that failed', 'info',
     dict(BASE), {},
     answer(1, document('info', unit('failed', failure={'step': 'key_exchange',
                                                          'reason': 'the unit does not take this key'}))),
     dict(failed=True, msg=r'^h\.example:2000: key_exchange: the unit does not take this key$')),
    # command
    ('a command in check mode sends nothing', 'command',
     dict(BASE, command='stop'), dict(check=True), None,
     dict(failed=False, changed=True, result=dict(command='stop'))),
    ('a command is sent', 'command',
     dict(BASE, command='reset_counters'), {},
     answer(0, document('run', unit('done'), run_command='reset_counters')),
     dict(failed=False, changed=True, argv=['run', 'reset_counters', '--json', '--timeout', '30s', '-'],
          inventory=inventory(), result=dict(command='reset_counters'))),
    ('a command the unit refuses', 'command',
     dict(BASE, command='automatic_mode_restart'), {},
     answer(1, document('run', unit('failed', failure={
         'step': 'automatic_mode_restart', 'reason': 'the unit refused it: PEXU not in automatic mode'}),
         run_command='automatic_mode_restart')),
     dict(failed=True, msg=r'^h\.example:2000: automatic_mode_restart: the unit refused it: '
                           r'PEXU not in automatic mode$')),
    ('an unknown command', 'command',
     dict(BASE, command='reboot'), {}, None,
     dict(failed=True, msg=r'command must be one of: start, stop, reset_counters')),
]

# A stand-in for pexu-fleet: records its arguments and standard input, then
# answers as the case says.
STAND_IN = r'''#!PYTHON
import json, os, sys
with open(os.environ['STAND_IN_RECORD'], 'w') as record:
    json.dump({'argv': sys.argv[1:], 'stdin': sys.stdin.read()}, record)
with open(os.environ['STAND_IN_ANSWER']) as answer_file:
    answer = json.load(answer_file)
sys.stdout.write(answer['stdout'])
sys.stderr.write(answer['stderr'])
sys.exit(answer['rc'] % 256)
'''


def module_path(name):
    return os.path.join(COLLECTIONS_DIR, 'ansible_collections', 'pexu', 'fleet', 'plugins',
                        'modules', name + '.py')


class ModuleCases(unittest.TestCase):
    """Every case of CASES, each a subtest; the modules run a few at a time."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix='ansible-modules-')
        self.bin = os.path.join(self.tmp, 'bin')
        os.mkdir(self.bin)
        stand_in = os.path.join(self.bin, 'pexu-fleet')
        with open(stand_in, 'w') as f:
            f.write(STAND_IN.replace('PYTHON', sys.executable))
        os.chmod(stand_in, 0o755)

    def tearDown(self):
        subprocess.run(['rm', '-rf', self.tmp], check=True)

    def run_module(self, module, args, flags, answer_, path=None):
        """Runs the module in a folder of its own; returns its result (None
        when it printed none, with its output) and what pexu-fleet got (or None)."""
        work = tempfile.mkdtemp(dir=self.tmp)
        record = os.path.join(work, 'record.json')
        answer_file = os.path.join(work, 'answer.json')
        with open(answer_file, 'w') as f:
            json.dump(answer_ or answer(0), f)
        module_args = dict(args, _ansible_check_mode=flags.get('check', False),
                           _ansible_diff=flags.get('diff', False),
                           _ansible_verbosity=flags.get('verbosity', 0),
                           _ansible_tmpdir=work, _ansible_remote_tmp=work,
                           _ansible_keep_remote_files=False)
        args_file = os.path.join(work, 'args.json')
        with open(args_file, 'w') as f:
            json.dump({'ANSIBLE_MODULE_ARGS': module_args}, f)
        env = dict(os.environ, PYTHONPATH=COLLECTIONS_DIR, STAND_IN_RECORD=record,
                   STAND_IN_ANSWER=answer_file,
                   PATH=path if path is not None else self.bin + os.pathsep + os.environ['PATH'])
        run = subprocess.run([sys.executable, module_path(module), args_file], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        try:
            result = json.loads(run.stdout)
        except ValueError:
            result = None, run.stdout + run.stderr
        got = None
        if os.path.exists(record):
            with open(record) as f:
                got = json.load(f)
        return result, got

    def run_all(self, calls):
        """run_module for each (module, args, flags, answer, path), a few at once."""
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            return list(pool.map(lambda call: self.run_module(*call), calls))

    def check_case(self, result, got, answer_, expect):
        self.assertIsInstance(result, dict, result)
        self.assertEqual(result.get('failed', False), expect['failed'], result)
        if 'changed' in expect:
            self.assertEqual(result.get('changed'), expect['changed'], result)
        if 'msg' in expect:
            self.assertRegex(result.get('msg', ''), expect['msg'])
        if answer_ is None:
            self.assertIsNone(got, 'pexu-fleet was run')
        else:
            self.assertIsNotNone(got, 'pexu-fleet was not run')
        if 'argv' in expect:
            self.assertEqual(got['argv'], expect['argv'])
        if 'inventory' in expect:
            self.assertEqual(json.loads(got['stdin']), expect['inventory'])
        for name, value in expect.get('result', {}).items():
            self.assertEqual(result.get(name), value, name)
        for name in expect.get('absent', []):
            self.assertNotIn(name, result)
        if 'diff_lines' in expect:
            self.check_diff(result['diff'], *expect['diff_lines'])

    def check_diff(self, diff, removed, added):
        """The diff's texts differ in exactly the lines given."""
        before = set(diff['before'].splitlines())
        after = set(diff['after'].splitlines())
        self.assertEqual(sorted('-' + line for line in before - after), sorted(removed))
        self.assertEqual(sorted('+' + line for line in after - before), sorted(added))
        self.assertTrue(diff['before_header'].startswith('h.example:2000 as read'))

    def test_cases(self):
        runs = self.run_all([(module, args, flags, answer_, None)
                             for _name, module, args, flags, answer_, _expect in CASES])
        for (name, _module, _args, _flags, answer_, expect), (result, got) in zip(CASES, runs):
            with self.subTest(name):
                self.check_case(result, got, answer_, expect)

    def test_without_pexu_fleet(self):
        # The real run and check mode alike fail on a machine without it.
        calls = [('config', dict(BASE, config=DESIRED), {}),
                 ('config', dict(BASE, config=DESIRED), dict(check=True)),
                 ('info', BASE, {}),
                 ('command', dict(BASE, command='start'), dict(check=True))]
        runs = self.run_all([call + (answer(0), '/nonexistent') for call in calls])
        for (module, _args, flags), (result, got) in zip(calls, runs):
            with self.subTest(module=module, flags=flags):
                self.assertTrue(result.get('failed'), result)
                self.assertIn('pexu-fleet', result['msg'])
                self.assertIsNone(got)


def ansible_doc(module):
    run = subprocess.run(['ansible-doc', '--json', 'pexu.fleet.' + module],
                         env=dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS_DIR),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                         check=True)
    return json.loads(run.stdout)['pexu.fleet.' + module]


def spec_of_docs(options):
    """An argument spec's form of documented options."""
    spec = {}
    for name, doc in options.items():
        entry = {'type': doc.get('type', 'str')}
        for key in ('choices', 'elements'):
            if key in doc:
                entry[key] = doc[key]
        if doc.get('default') is not None:
            entry['default'] = doc['default']
        if doc.get('required'):
            entry['required'] = True
        if 'suboptions' in doc:
            entry['options'] = spec_of_docs(doc['suboptions'])
        spec[name] = entry
    return spec


def plain_spec(spec):
    """An argument spec without what documentation does not show."""
    return dict((name, dict((key, plain_spec(value) if key == 'options' else value)
                            for key, value in entry.items() if key != 'no_log'))
                for name, entry in spec.items())


class Documentation(unittest.TestCase):
    """What ansible-doc shows of each module agrees with what it takes."""

    def test_options_match_argument_spec(self):
        sys.path.insert(0, COLLECTIONS_DIR)
        import importlib
        for module in ('config', 'info', 'command'):
            with self.subTest(module):
                doc = ansible_doc(module)
                code = importlib.import_module('ansible_collections.pexu.fleet.plugins.modules.' + module)
                self.assertEqual(spec_of_docs(doc['doc']['options']), plain_spec(code.ARGUMENT_SPEC))
                self.assertTrue(doc['examples'].strip())
                self.assertTrue(doc['return'])
                self.assertTrue(doc['doc']['attributes']['check_mode']['support'] == 'full')


if __name__ == '__main__':
    COLLECTIONS_DIR = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
