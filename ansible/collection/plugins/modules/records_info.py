#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026-2027 The quintavo developers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later
# The access records of a run directory as `quintavo --list --format=json` reads them.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: records_info
short_description: Read the access records (level, comment, status) of the programs
version_added: "1.0.0"
author:
  - The quintavo developers (@quintavo)
description:
  - Reads every program file's record of the run directory with C(quintavo --list
    --format=json) on the managed host, or only those of I(programs).
  - Writes nothing; runs in check mode too. A record that cannot be read is a row with its
    status (C(error 005), C(invalid), ...), not a failure of the task.
options:
  programs:
    description:
      - Program files (C(GAME.EXE)) or DOS wildcards (C(DOOR*)), any case, as
        C(quintavo --list) takes them; left out, every program of the run directory.
    type: list
    elements: str
    default: []
extends_documentation_fragment:
  - quintavo.access.quintavo
attributes:
  check_mode:
    description: Reads as it does outside check mode; it never writes.
    support: full
  diff_mode:
    description: Nothing changes, so there is no diff.
    support: none
  platform:
    description: A host that runs quintavo.
    support: full
    platforms: posix
requirements:
  - quintavo with --list --format=json on the managed host
notes:
  - The task fails only when quintavo cannot list (a missing run directory, status 3; a
    name in I(programs) that matches nothing, status 2), with its message and I(rc).
seealso:
  - module: quintavo.access.records
"""

EXAMPLES = r"""
- name: What the door programs need
  quintavo.access.records_info:
    directory: /srv/sp/otherrun
    programs: ["DOOR*"]
  register: doors

- name: Fail where a record is broken
  ansible.builtin.assert:
    that: doors.records | rejectattr('status', 'in', ['ok', 'absent']) | list | length == 0
"""

RETURN = r"""
records:
  description: >-
    One row for each program, in the order quintavo walks them: program, level and comment
    (null where there is no record or it cannot be read), record (its file name, or null),
    and status (C(ok), C(absent), C(invalid), C(error NNN), ...).
  type: list
  elements: dict
  returned: always
  sample:
    - program: BACKUP.EXE
      level: 5
      comment: Nightly backup of the message base
      record: BACKUP.QTV
      status: ok
    - program: CHESS.EXE
      level: null
      comment: null
      record: null
      status: absent
# directory, rc: the doc fragment's RETURN, written in by scripts/collection
"""

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quintavo.access.plugins.module_utils.quintavo import (
    common_argument_spec, run, run_directory, said)


def main():
    argument_spec = dict(programs=dict(type="list", elements="str", default=[]))
    argument_spec.update(common_argument_spec())
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    directory = run_directory(module)
    rc, out, err = run(module, ["--list", "-C", directory, "--format=json", "--"]
                       + module.params["programs"])
    notes, messages = said(err)
    for note in notes:
        module.warn(note)
    try:
        records = json.loads(out)
    except ValueError:
        records = None
    # A row that could not be read still lists (its status says why); a run that could not
    # list writes no whole array.
    if not isinstance(records, list) or (rc == 2 and messages):
        module.fail_json(msg="quintavo --list failed with status %d: %s"
                         % (rc, "; ".join(messages) or "no message"), rc=rc,
                         directory=directory, records=[])
    module.exit_json(changed=False, records=records, directory=directory)


if __name__ == "__main__":
    main()
