# -*- coding: utf-8 -*-
# The options that reach one unit, shared by every module of pexu.fleet.

from __future__ import absolute_import, division, print_function
__metaclass__ = type


class ModuleDocFragment(object):

    DOCUMENTATION = r'''
options:
  host:
    description:
      - The unit's host name or IPv4 address.
      - The unit is reached from the control machine, where the module runs.
    type: str
    required: true
  port:
    description:
      - The unit's TCP port.
    type: int
    default: 2000
  key_file:
    description:
      - Path, on the control machine, of the file that holds the unit's key
        text (four groups of four bytes joined by dashes).
      - Only the path passes through Ansible; the key itself is read by
        C(pexu-fleet) alone and never appears in a result, a diff or a log.
      - The file must be the owner's alone (mode C(0600) or C(0400)); one
        that others may read is refused before the unit is contacted.
      - Required unless I(plain=true); ignored with I(plain=true).
    type: path
  plain:
    description:
      - Talk to the unit without the key exchange, every message in clear.
    type: bool
    default: false
  timeout:
    description:
      - Seconds the whole exchange with the unit may take, from the
        connection to the last reply; a unit that takes longer fails with
        the step it was at.
    type: int
    default: 30
requirements:
  - C(pexu-fleet) on the control machine's C(PATH) (Debian package
    C(pexu-fleet)).
notes:
  - >-
    The module runs on the control machine: use it in a play with
    C(connection: local), or with C(delegate_to: localhost).
  - The module talks to the unit through C(pexu-fleet), which it runs on the
    control machine with a one-unit inventory on its standard input; it
    writes no file.
  - Key files live on the control machine and must be readable by their
    owner alone.
'''
