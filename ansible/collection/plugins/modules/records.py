#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright 2026-2027 The quintavo developers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later
# The access records of a run directory, set and removed through `quintavo --apply`.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: records
short_description: Set or remove the access records (level and comment) of programs
version_added: "1.0.0"
author:
  - The quintavo developers (@quintavo)
description:
  - Hands the records to C(quintavo --apply -) on the managed host, which checks every one
    before it writes any and saves or removes only those that change, each crash-safely.
  - Idempotent; supports check mode (C(--dry-run), nothing written, refused where the run
    would be) and diff mode (the level and comment of each changed record before and after).
options:
  records:
    description:
      - The records to hold, one for each program file (C(GAME.EXE), any case; no wildcards).
    type: list
    elements: dict
    required: true
    suboptions:
      program:
        description: A program file of the run directory.
        type: str
        required: true
      level:
        description:
          - The user level, 0 to 10 (0 not executable, 10 only the remote system operator).
          - Required unless the record's I(state) is C(absent).
        type: int
        choices: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]
      comment:
        description:
          - At most 60 characters, each in code page 437, none a control character.
          - Left out, the stored comment stays.
        type: str
      state:
        description:
          - C(present) holds the record with I(level) and I(comment); C(absent) removes it.
          - Left out, the module's I(state).
        type: str
        choices: [present, absent]
  state:
    description:
      - What each record of I(records) that names no I(state) of its own is to be.
      - A record shared by several programs (C(MENU.EXE) and C(MENU.COM) both use
        C(MENU.QTV)) is removed only when every such program present is named as absent.
    type: str
    choices: [present, absent]
    default: present
  missing:
    description:
      - What to do with a record whose program file is not in the run directory.
      - C(fail) fails the task before any write; C(skip) leaves it out and names it in
        I(skipped_programs), so one task serves hosts that lack some of the programs.
    type: str
    choices: [fail, skip]
    default: fail
extends_documentation_fragment:
  - quintavo.access.quintavo
attributes:
  check_mode:
    description:
      - quintavo runs with C(--dry-run), checks every record as the run would and writes none.
    support: full
  diff_mode:
    description:
      - The level and comment of each changed record before and after.
      - A record that only gains its hidden mark shows C(hidden) going from false to true.
    support: full
  platform:
    description: A host that runs quintavo.
    support: full
    platforms: posix
requirements:
  - quintavo 1.6 or later (with --apply and --remove) on the managed host
notes:
  - A run of quintavo that fails fails the task with a one-line message that names each
    refused record by its place in I(records) (C(records[3] (MENU.COM)) and quintavo's
    exit status in I(rc) (2 for records it refuses, nothing written; the DOS error number
    otherwise, for example 3 for a missing run directory).
  - A save that fails after others were made (a record that cannot be replaced) fails the
    task with C(changed=true), exactly the records saved before it in I(records) and their
    diff.
  - What quintavo says of a run (a lock waited out, no system log) is a warning of the task,
    never part of its message.
seealso:
  - module: quintavo.access.records_info
"""

EXAMPLES = r"""
- name: Door programs for callers of level 5 and up, the old menu gone
  quintavo.access.records:
    directory: /srv/sp/otherrun
    missing: skip
    records:
      - program: DOOR1.EXE
        level: 5
        comment: Trade wars
      - program: MENU.COM
        level: 0
      - program: OLDMENU.EXE
        state: absent
"""

RETURN = r"""
records:
  description: >-
    The records changed (or that would be), as C(quintavo --diff --format=json) reports
    them: program, record (its file name), before and after (each a dict of level and
    comment, or null for a record that does not exist), and hidden_only where only the
    record's hidden mark was given. When a save failed, exactly those saved before it.
  type: list
  elements: dict
  returned: always
  sample:
    - program: DOOR1.EXE
      record: DOOR1.QTV
      before: {level: 3, comment: Trade wars}
      after: {level: 5, comment: Trade wars}
    - program: OLDMENU.EXE
      record: OLDMENU.QTV
      before: {level: 2, comment: ""}
      after: null
skipped_programs:
  description: >-
    The programs left out because their file is not in the run directory (I(missing=skip)).
  type: list
  elements: str
  returned: always
  sample: [DOOR1.EXE]
# directory, rc: the doc fragment's RETURN, written in by scripts/collection
"""

import json

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.quintavo.access.plugins.module_utils.quintavo import (
    common_argument_spec, json_lines, run, run_directory, said, task_message)


def present_programs(module, directory):
    """The upper-cased names of the program files in the run directory, from --list."""
    rc, out, err = run(module, ["--list", "-C", directory, "--format=json"])
    try:
        rows = json.loads(out)
    except ValueError:
        notes, messages = said(err)
        module.fail_json(msg="quintavo --list failed with status %d: %s"
                         % (rc, "; ".join(messages) or "no message"), rc=rc,
                         directory=directory, records=[], skipped_programs=[])
    return set(row["program"].upper() for row in rows)


def wanted(module):
    """(index, program, state, row) for each record; fails, writing nothing, on a record that
    asks to be present without a level."""
    rows = []
    for index, record in enumerate(module.params["records"]):
        state = record.get("state") or module.params["state"]
        if state == "present" and record.get("level") is None:
            module.fail_json(msg="records[%d] (%s): a level is needed unless the state is "
                             "absent" % (index, record["program"]), records=[], skipped_programs=[])
        if state == "absent":
            row = {"program": record["program"], "after": None}
        else:
            row = {"program": record["program"], "level": record["level"]}
            if record.get("comment") is not None:
                row["comment"] = record["comment"]
        rows.append((index, record["program"], row))
    return rows


def shown(state, hidden):
    if state is None:
        return "(none)\n"
    text = "level: %s\ncomment: %s\n" % (state.get("level"), state.get("comment"))
    if hidden is not None:
        text += "hidden: %s\n" % ("true" if hidden else "false")
    return text


def diff_of(changes):
    diffs = []
    for change in changes:
        header = "%s (%s)" % (change.get("record"), change.get("program"))
        hidden_only = change.get("hidden_only", False)
        diffs.append(dict(
            before_header=header, after_header=header,
            before=shown(change.get("before"), False if hidden_only else None),
            after=shown(change.get("after"), True if hidden_only else None)))
    return diffs


def main():
    argument_spec = dict(
        records=dict(
            type="list",
            elements="dict",
            required=True,
            options=dict(
                program=dict(type="str", required=True),
                level=dict(type="int", choices=list(range(11))),
                comment=dict(type="str"),
                state=dict(type="str", choices=["present", "absent"]),
            ),
        ),
        state=dict(type="str", choices=["present", "absent"], default="present"),
        missing=dict(type="str", choices=["fail", "skip"], default="fail"),
    )
    argument_spec.update(common_argument_spec())
    module = AnsibleModule(argument_spec=argument_spec, supports_check_mode=True)
    directory = run_directory(module)

    rows = wanted(module)
    skipped = []
    if module.params["missing"] == "skip" and rows:
        present = present_programs(module, directory)
        skipped = [program for index, program, row in rows if program.upper() not in present]
        rows = [r for r in rows if r[1].upper() in present]

    # One row a line after the opening bracket: line N of the input is rows[N - 2].
    data = "[\n" + ",\n".join(json.dumps(row) for index, program, row in rows) + "\n]\n"

    def row_of_line(line):
        if 2 <= line < 2 + len(rows):
            return rows[line - 2][0], rows[line - 2][1]
        return None

    command = ["--apply", "-", "-C", directory, "--diff", "--format=json"]
    if module.check_mode:
        command.append("--dry-run")
    rc, out, err = run(module, command, data=data)
    # quintavo writes a line for each record as it saves it: on a failure, those saved.
    changes = json_lines(module, out)
    notes, messages = said(err)
    for note in notes:
        module.warn(note)
    result = dict(changed=bool(changes), records=changes, skipped_programs=skipped, directory=directory)
    if changes and module._diff:
        result["diff"] = diff_of(changes)
    if rc != 0:
        if module.check_mode:
            result.update(changed=False, records=[])
            result.pop("diff", None)
        module.fail_json(msg=task_message(messages, row_of_line), rc=rc, stderr=err, **result)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
