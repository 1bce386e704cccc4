# -*- coding: utf-8 -*-
# Copyright 2026-2027 The quintavo developers
# GNU General Public License v3.0+ (see COPYING or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later
# The options every quintavo module takes, documented once (common_argument_spec's), and the
# return values every one gives. ansible-core takes no return values from a fragment:
# scripts/collection writes RETURN in each module's place for them when it stages the collection.

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    DOCUMENTATION = r"""
options:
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
"""

    RETURN = r"""
directory:
  description: The run directory quintavo was given.
  type: str
  returned: always
  sample: /srv/sp/otherrun
rc:
  description: quintavo's exit status, when it failed.
  type: int
  returned: failure
  sample: 2
"""
