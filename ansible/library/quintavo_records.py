#!/usr/bin/python
# -*- coding: utf-8 -*-
# The access records of a run directory, set through `quintavo --apply`.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: quintavo_records
short_description: Set the access records (level and comment) of programs in a run directory
version_added: "1.5.0"
author:
  - The quintavo developers (@quintavo)
description:
  - Hands the records to C(quintavo --apply -) on the managed host, which checks every one
    before it writes any and saves only those that change, each crash-safely.
  - Idempotent; supports check mode (C(--dry-run), nothing written) and diff mode (the level
    and comment of each changed record before and after).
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
        description: The user level, 0 to 10.
        type: int
        required: true
      comment:
        description:
          - At most 60 characters, each in code page 437, none a control character.
          - Left out, the stored comment stays.
        type: str
  directory:
    description:
      - The run directory on the managed host.
      - Taken as written, C(~) and C($NAME) included, since a run directory may hold them in
        its name; template a variable in with C({{ }}) instead.
      - Default C(OTHERRUN) of the module's environment, else C(\sp\otherrun).
    type: path
  binary:
    description:
      - The quintavo program, a path or a name looked up on C(PATH); taken as written, as
        I(directory) is.
    type: str
    default: quintavo
attributes:
  check_mode:
    description: With C(--check) quintavo checks every record and writes none.
    support: full
  diff_mode:
    description: With C(--diff) the level and comment of each changed record before and after.
    support: full
  platform:
    description: A host that runs quintavo.
    support: full
    platforms: posix
requirements:
  - quintavo with --apply on the managed host
notes:
  - A run of quintavo that fails fails the task with quintavo's message and exit status
    (2 for a record it refuses, with every bad row named; the DOS error number otherwise,
    for example 3 for a missing run directory). Nothing is written when a record is refused.
  - A save that fails after others were made (a record that cannot be replaced) fails the
    task with C(changed=true), the records saved before it in I(records) and their diff.
  - What quintavo warns of on a run that succeeds (a lock waited out, no system log) is a
    warning of the task.
  - quintavo reads the records as a JSON array, one a line, so its message names a refused
    record by its line, the first record being on line 2.
"""

EXAMPLES = r"""
- name: Door programs for callers of level 5 and up
  quintavo_records:
    directory: /srv/sp/otherrun
    records:
      - program: DOOR1.EXE
        level: 5
        comment: Trade wars
      - program: MENU.COM
        level: 0
"""

RETURN = r"""
records:
  description: >-
    The records changed (or that would be), as quintavo --diff --format=json reports them:
    program, record (its file name), before and after (each a dict of level and comment, or
    null for a record that did not exist). When a save failed, those saved before it.
  type: list
  elements: dict
  returned: always
diff:
  description: For diff mode, the level and comment of each changed record before and after.
  type: list
  elements: dict
  returned: when changed
directory:
  description: The run directory quintavo was given.
  type: str
  returned: always
"""

import json
import os

from ansible.module_utils.basic import AnsibleModule, _load_params

DEFAULT_DIRECTORY = "\\sp\\otherrun"
SAVED_PREFIX = "quintavo: already saved: "


def apply_input(records):
    """The records as --list --format=json writes them, one object a line, so that the line
    numbers of quintavo's messages count the records (the first on line 2)."""
    rows = []
    for record in records:
        row = {"program": record["program"], "level": record["level"]}
        if record.get("comment") is not None:
            row["comment"] = record["comment"]
        rows.append(json.dumps(row))
    return "[\n" + ",\n".join(rows) + "\n]\n"


def shown(state):
    if state is None:
        return "(none)\n"
    return "level: %s\ncomment: %s\n" % (state.get("level"), state.get("comment"))


def written_directory(module):
    """The directory as the task wrote it: the type path would expand ~ and $NAME in it."""
    raw = _load_params().get("directory")
    if isinstance(raw, str):
        return raw
    return module.params["directory"]


def changes_of(module, out):
    changes = []
    for line in out.splitlines():
        if not line.strip():
            continue
        try:
            changes.append(json.loads(line))
        except ValueError:
            module.fail_json(msg="quintavo --apply wrote a line that is no JSON: %r" % line)
    return changes


def saved_before_failure(err):
    """The records quintavo names as saved in its message of a failed batch."""
    saved = set()
    for line in err.splitlines():
        if line.startswith(SAVED_PREFIX):
            saved.update(name.strip() for name in line[len(SAVED_PREFIX):].split(","))
    return saved


def diff_of(changes):
    return [
        dict(
            before_header="%s (%s)" % (change.get("record"), change.get("program")),
            after_header="%s (%s)" % (change.get("record"), change.get("program")),
            before=shown(change.get("before")),
            after=shown(change.get("after")),
        )
        for change in changes
    ]


def main():
    module = AnsibleModule(
        argument_spec=dict(
            records=dict(
                type="list",
                elements="dict",
                required=True,
                options=dict(
                    program=dict(type="str", required=True),
                    level=dict(type="int", required=True),
                    comment=dict(type="str"),
                ),
            ),
            directory=dict(type="path"),
            binary=dict(type="str", default="quintavo"),
        ),
        supports_check_mode=True,
    )
    directory = written_directory(module) or os.environ.get("OTHERRUN") or DEFAULT_DIRECTORY
    binary = module.params["binary"]
    if os.sep not in binary:
        binary = module.get_bin_path(binary, required=True)

    command = [binary, "--apply", "-", "-C", directory, "--diff", "--format=json"]
    if module.check_mode:
        command.append("--dry-run")
    # Every argument verbatim: no shell, and no ~ or $NAME expanded in any of them.
    rc, out, err = module.run_command(
        command,
        data=apply_input(module.params["records"]),
        binary_data=True,
        use_unsafe_shell=False,
        expand_user_and_vars=False,
    )
    changes = changes_of(module, out)
    if rc != 0:
        # A dry run writes nothing; a real one may have saved records before the one that
        # failed, and says which.
        names = set() if module.check_mode else saved_before_failure(err)
        saved = [change for change in changes if change.get("record") in names]
        result = dict(changed=bool(names), records=saved, rc=rc, stdout=out, stderr=err,
                      directory=directory)
        if saved and module._diff:
            result["diff"] = diff_of(saved)
        message = err.strip() or out.strip() or "no message"
        module.fail_json(msg="quintavo --apply failed with status %d: %s" % (rc, message),
                         **result)

    for line in err.splitlines():
        if line.strip():
            module.warn(line.strip())
    result = dict(changed=bool(changes), records=changes, directory=directory)
    if changes and module._diff:
        result["diff"] = diff_of(changes)
    module.exit_json(**result)


if __name__ == "__main__":
    main()
