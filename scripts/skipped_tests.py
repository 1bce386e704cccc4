#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Lists the tests ctest skipped, each with the reason it printed, from ctest's JUnit report.
Usage: scripts/skipped_tests.py REPORT.xml"""
import sys
import xml.etree.ElementTree as ElementTree


def reason(output, fallback):
    lines = [line.rstrip() for line in output.splitlines()]
    # GoogleTest: "FILE:LINE: Skipped", the message, then "[  SKIPPED ] NAME".
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for text in lines[i + 1:]:
                # The message ends where GoogleTest's own lines begin.
                if text.startswith("[  SKIPPED ]") or text.startswith("Google Test trace:"):
                    break
                if text.strip():
                    message.append(text.strip())
            if message:
                return " ".join(message)
    # A script that exits with the skip status prints its reason last.
    printed = [line for line in lines if line.strip()]
    return printed[-1].strip() if printed else fallback


def main():
    tests = ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
    skipped = []
    for test in tests:
        mark = test.find("skipped")
        if mark is None:
            continue
        output = test.findtext("system-out") or ""
        name = test.get("name").split("  # GetParam()")[0]
        skipped.append((name, reason(output, mark.get("message") or "no reason")))
    if skipped:
        print("\n%d test(s) skipped:" % len(skipped))
        for name, why in sorted(skipped):
            print("  %s: %s" % (name, why))


if __name__ == "__main__":
    main()
