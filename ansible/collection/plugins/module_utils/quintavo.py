# -*- coding: utf-8 -*-
# Copyright 2026-2027 The quintavo developers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later
"""What the quintavo modules share: where the program and the run directory are, a run of
quintavo with every argument verbatim, and its messages in the words of a task."""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import os
import re

from ansible.module_utils.basic import _load_params

DEFAULT_DIRECTORY = "\\sp\\otherrun"

# What quintavo says once of a run that went on (a lock waited for, no system log): a warning
# of the task, never part of its message.
NOTE_PATTERNS = (
    re.compile(r"^waiting for .* lock: another process holds it$"),
    re.compile(r"^waited .* in all for locks other processes hold: going on without them$"),
    re.compile(r"^the run directory's file system takes no lock"),
    re.compile(r"^no system log daemon listens"),
)
ROW_MESSAGE = re.compile(r"^-:(\d+): (.*)$")


def common_argument_spec():
    """The options every module takes; their documentation is the doc fragment quintavo."""
    return dict(
        directory=dict(type="path"),
        binary=dict(type="str", default="quintavo"),
    )


def run_directory(module):
    """The directory as the task wrote it (the type path would expand ~ and $NAME in it), else
    OTHERRUN of the module's environment, else quintavo's default."""
    raw = _load_params().get("directory")
    if not isinstance(raw, str):
        raw = module.params.get("directory")
    return raw or os.environ.get("OTHERRUN") or DEFAULT_DIRECTORY


def binary(module):
    name = module.params["binary"]
    if os.sep in name:
        return name
    return module.get_bin_path(name, required=True)


def run(module, arguments, data=None):
    """quintavo with `arguments`: no shell, and no ~ or $NAME expanded in any of them."""
    return module.run_command([binary(module)] + arguments, data=data, binary_data=True,
                              use_unsafe_shell=False, expand_user_and_vars=False)


def json_lines(module, out):
    lines = []
    for line in out.splitlines():
        if not line.strip():
            continue
        try:
            lines.append(json.loads(line))
        except ValueError:
            module.fail_json(msg="quintavo wrote a line that is no JSON: %r" % line)
    return lines


def said(err):
    """quintavo's lines on standard error as (notes, messages): the notes whole, for warnings;
    the messages without their `quintavo: `, for the task's message."""
    notes, messages = [], []
    for line in err.splitlines():
        text = line.strip()
        if text.startswith("quintavo: "):
            text = text[len("quintavo: "):]
        if not text:
            continue
        if any(p.search(text) for p in NOTE_PATTERNS):
            notes.append(line.strip())
        else:
            messages.append(text)
    return notes, messages


def task_message(messages, row_of_line):
    """One line: each message about an input row named by the task's own row
    (`records[3] (MENU.COM): ...`) instead of quintavo's line of its input."""
    words = []
    for text in messages:
        match = ROW_MESSAGE.match(text)
        where = row_of_line(int(match.group(1))) if match else None
        if where is None:
            words.append(text)
            continue
        index, program = where
        rest = match.group(2)
        prefix = program + ": "
        if rest.startswith(prefix):
            rest = rest[len(prefix):]
        words.append("records[%d] (%s): %s" % (index, program, rest))
    return "; ".join(words) or "no message"
