#!/usr/bin/env python3
"""The Ansible module through Debian's ansible-playbook: ten hosts on this machine
(ansible_connection=local), each with its own run directory but one whose directory is missing.
The first run reports the changes, a second changes nothing, check mode writes no byte, diff
mode shows before and after, and the host without a directory fails alone every time.

Usage: ansible_test.py QUINTAVO_BINARY ANSIBLE_LIBRARY
Exit status 0 when every check holds, 1 when one fails, 77 when ansible-playbook is missing.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

HOSTS = ["host%02d" % n for n in range(1, 11)]
MISSING = "host10"  # its run directory is never made
DEFAULTS = "host02"  # the module's defaults: OTHERRUN, and quintavo on PATH

PLAYBOOK = """\
- hosts: run_hosts
  gather_facts: false
  tasks:
    - name: access records
      environment: "{{ quintavo_environment | default({}) }}"
      quintavo_records:
        directory: "{{ quintavo_dir | default(omit) }}"
        binary: "{{ quintavo_binary | default(omit) }}"
        records:
          - program: GAME.EXE
            level: "{{ game_level | default(5) }}"
            comment: for callers
          - program: menu.com
            level: 2
          - program: DOOR 1.BAT
            level: 9
            comment: "Trade wars \u2591"
"""

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def run_directory(scratch, host):
    return os.path.join(scratch, host, "run")


def make_hosts(scratch, binary):
    lines = ["[run_hosts]"]
    for n, host in enumerate(HOSTS, 1):
        run = run_directory(scratch, host)
        if host == DEFAULTS:
            # The run directory from OTHERRUN, the binary found on PATH.
            lines.append("%s quintavo_environment='%s'" % (host, json.dumps({"OTHERRUN": run})))
        else:
            lines.append("%s quintavo_dir=%s quintavo_binary=%s"
                         % (host, json.dumps(run), json.dumps(binary)))
        if host == MISSING:
            continue
        os.makedirs(run)
        for program in ("GAME.EXE", "MENU.COM", "DOOR 1.BAT"):
            with open(os.path.join(run, program), "wb") as f:
                f.write(b"MZ")
        # Every host starts from its own records: one stored, one missing, one already right.
        with open(os.path.join(run, "GAME.QTV"), "wb") as f:
            f.write(b"%d\r\nold game %d\r\n" % (n % 10, n))
        with open(os.path.join(run, "DOOR 1.QTV"), "wb") as f:
            f.write("9\r\nTrade wars \u2591\r\n".encode("cp437"))
    lines += [
        "[run_hosts:vars]",
        "ansible_connection=local",
        "ansible_python_interpreter={{ ansible_playbook_python }}",
    ]
    with open(os.path.join(scratch, "hosts.ini"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(scratch, "records.yml"), "w") as f:
        f.write(PLAYBOOK)
    with open(os.path.join(scratch, "ansible.cfg"), "w") as f:
        f.write("[defaults]\n")  # and no other configuration of this machine


def playbook(scratch, library, binary, *arguments):
    """Runs the playbook with the JSON callback; the exit status and the parsed report."""
    env = dict(os.environ)
    env.update(
        ANSIBLE_CONFIG=os.path.join(scratch, "ansible.cfg"),
        ANSIBLE_LIBRARY=library,
        ANSIBLE_STDOUT_CALLBACK="json",
        ANSIBLE_LOCAL_TEMP=os.path.join(scratch, "tmp"),
        ANSIBLE_REMOTE_TEMP=os.path.join(scratch, "tmp"),
        ANSIBLE_RETRY_FILES_ENABLED="0",
        ANSIBLE_NOCOLOR="1",
        ANSIBLE_FORKS="10",
        HOME=scratch,
        PATH=os.path.dirname(binary) + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
    )
    env.pop("OTHERRUN", None)
    command = ["ansible-playbook", "-i", os.path.join(scratch, "hosts.ini"),
               os.path.join(scratch, "records.yml")] + list(arguments)
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
    try:
        report = json.loads(done.stdout)
    except ValueError:
        print(done.stdout, done.stderr, file=sys.stderr)
        raise
    results = report["plays"][0]["tasks"][0]["hosts"]
    return done.returncode, report["stats"], results


def snapshot(scratch):
    """Every file of every run directory: bytes, inode, modification and change times."""
    state = {}
    for host in HOSTS:
        run = run_directory(scratch, host)
        if not os.path.isdir(run):
            continue
        for name in sorted(os.listdir(run)):
            path = os.path.join(run, name)
            st = os.lstat(path)
            with open(path, "rb") as f:
                state[(host, name)] = (f.read(), st.st_ino, st.st_mtime_ns, st.st_ctime_ns)
    return state


def record(scratch, host, name):
    with open(os.path.join(run_directory(scratch, host), name), "rb") as f:
        return f.read()


def expect_missing_host_fails_alone(stats, results, status, run):
    expect(status == 2, "%s: ansible-playbook ended with %d, not 2 (a host failed)" % (run, status))
    for host in HOSTS:
        failed = stats[host].get("failures", 0)
        expect(failed == (1 if host == MISSING else 0),
               "%s: %s has %d failures" % (run, host, failed))
    missing = results[MISSING]
    expect(missing.get("rc") == 3 and "Runtime error 003" in missing.get("msg", ""),
           "%s: the missing directory's failure is not quintavo's 3: %r" % (run, missing))


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    binary, library = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if shutil.which("ansible-playbook") is None:
        print("ansible-playbook is not installed (Debian: ansible-core); not run")
        return 77
    scratch = tempfile.mkdtemp(prefix="quintavo-ansible-")
    try:
        # Its documentation is what ansible-doc can read.
        doc = subprocess.run(["ansible-doc", "-M", library, "quintavo_records"],
                             capture_output=True, text=True, timeout=120,
                             env=dict(os.environ, HOME=scratch, ANSIBLE_NOCOLOR="1"))
        expect(doc.returncode == 0 and "= records" in doc.stdout,
               "ansible-doc cannot read the module's documentation: " + doc.stderr.strip())
        make_hosts(scratch, binary)
        others = [h for h in HOSTS if h != MISSING]

        # The first run changes GAME and MENU on each host, DOOR 1 being right already.
        status, stats, results = playbook(scratch, library, binary)
        expect_missing_host_fails_alone(stats, results, status, "first run")
        for n, host in enumerate(others, 1):
            expect(stats[host].get("changed") == 1, "first run: %s not changed" % host)
            changes = {c["program"]: c for c in results[host].get("records", [])}
            expect(set(changes) == {"GAME.EXE", "MENU.COM"},
                   "first run: %s reports %r" % (host, sorted(changes)))
            if "GAME.EXE" in changes:
                expect(changes["GAME.EXE"]["before"] ==
                       {"level": n % 10, "comment": "old game %d" % n} and
                       changes["GAME.EXE"]["after"] == {"level": 5, "comment": "for callers"},
                       "first run: %s GAME.EXE %r" % (host, changes["GAME.EXE"]))
            if "MENU.COM" in changes:
                expect(changes["MENU.COM"]["before"] is None and
                       changes["MENU.COM"]["after"] == {"level": 2, "comment": ""},
                       "first run: %s MENU.COM %r" % (host, changes["MENU.COM"]))
            expect(record(scratch, host, "GAME.QTV") == b"5\r\nfor callers\r\n",
                   "first run: %s GAME.QTV holds %r" % (host, record(scratch, host, "GAME.QTV")))
            expect(record(scratch, host, "MENU.QTV") == b"2\r\n\r\n",
                   "first run: %s MENU.QTV holds %r" % (host, record(scratch, host, "MENU.QTV")))
            expect("diff" not in results[host], "first run: a diff without --diff on %s" % host)

        # The second run: nothing to change anywhere, and nothing written.
        before = snapshot(scratch)
        status, stats, results = playbook(scratch, library, binary)
        expect_missing_host_fails_alone(stats, results, status, "second run")
        for host in others:
            expect(stats[host].get("changed") == 0, "second run: %s changed" % host)
            expect(results[host].get("records") == [], "second run: %s reports changes" % host)
        expect(snapshot(scratch) == before, "second run: a run directory changed")

        # Check mode with diff: what would change is reported and shown, no byte is written.
        status, stats, results = playbook(scratch, library, binary, "--check", "--diff",
                                          "-e", "game_level=7")
        expect_missing_host_fails_alone(stats, results, status, "check mode")
        for host in others:
            expect(stats[host].get("changed") == 1, "check mode: %s not reported" % host)
            diff = results[host].get("diff", [])
            expect(len(diff) == 1 and diff[0].get("before") == "level: 5\ncomment: for callers\n"
                   and diff[0].get("after") == "level: 7\ncomment: for callers\n"
                   and "GAME.QTV" in diff[0].get("before_header", ""),
                   "check mode: %s diff %r" % (host, diff))
        expect(snapshot(scratch) == before, "check mode: a run directory changed")

        # Diff mode for real: before and after shown, and the record saved.
        status, stats, results = playbook(scratch, library, binary, "--diff", "-e", "game_level=7")
        expect_missing_host_fails_alone(stats, results, status, "diff mode")
        for host in others:
            diff = results[host].get("diff", [])
            expect(stats[host].get("changed") == 1 and len(diff) == 1 and
                   diff[0].get("before") == "level: 5\ncomment: for callers\n" and
                   diff[0].get("after") == "level: 7\ncomment: for callers\n",
                   "diff mode: %s diff %r" % (host, diff))
            expect(record(scratch, host, "GAME.QTV") == b"7\r\nfor callers\r\n",
                   "diff mode: %s GAME.QTV holds %r" % (host, record(scratch, host, "GAME.QTV")))
            expect(record(scratch, host, "DOOR 1.QTV") ==
                   "9\r\nTrade wars \u2591\r\n".encode("cp437"),
                   "diff mode: %s DOOR 1.QTV changed" % host)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("every check passed: ten hosts, four runs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
