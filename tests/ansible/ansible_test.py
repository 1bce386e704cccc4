#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Ansible module through Debian's ansible-core, in three parts.

The collection quintavo.access is built with ansible-galaxy from the source tree and installed
into a scratch collections path; its modules are called by their full names.

hosts    ansible-playbook over ten hosts of this machine (ansible_connection=local), each with
         its own run directory: one whose directory is missing, one whose directory and binary
         hold a `$`, one whose run directory another process holds locked. The first run
         reports the changes and quintavo's warnings, a second changes nothing, check mode
         writes no byte, diff mode shows before and after, and the host without a directory
         fails alone every time. Then records removed (state absent), programs a host lacks
         skipped (missing: skip), a level out of range refused before any run, the records
         read back by records_info in check mode, and the module under its older name from a
         plugin path.
partial  a batch whose second save fails (its record made immutable): the task fails with
         changed=true, exactly the record saved before it and its diff, and a message naming
         the failed record.
sanity   ansible-doc shows the documentation whole, and the sanity tests of ansible-test that
         work offline (compile, shebang, pep8, yamllint, validate-modules) pass on the
         collection with no ignore file.

Usage: ansible_test.py PART QUINTAVO_BINARY SOURCE_TREE
Exit status 0 when every check holds, 1 when one fails, 77 (the reason printed) when the part
cannot run here.
"""

import ast
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

HOSTS = ["host%02d" % n for n in range(1, 11)]
MISSING = "host10"  # its run directory is never made
DEFAULTS = "host02"  # the module's defaults: OTHERRUN, and quintavo on PATH
DOLLAR = "host03"  # a `$` in its run directory and its binary, a variable of that name set
LOCKED = "host04"  # another process holds its run directory's lock through the first run
DOLLAR_VARIABLE = "QV_WHERE"
DOLLAR_VALUE = "elsewhere"

PLAYBOOK = """\
- hosts: run_hosts
  gather_facts: false
  tasks:
    - name: access records
      environment: "{{ quintavo_environment | default({}) }}"
      quintavo.access.records:
        directory: "{{ quintavo_dir | default(omit) }}"
        binary: "{{ quintavo_binary | default(omit) }}"
        records: "{{ quintavo_records | default(default_records) }}"
        state: "{{ quintavo_state | default(omit) }}"
        missing: "{{ quintavo_missing | default(omit) }}"
  vars:
    default_records:
      - program: GAME.EXE
        level: "{{ game_level | default(5) }}"
        comment: for callers
      - program: menu.com
        level: 2
      - program: DOOR 1.BAT
        level: 9
        comment: "Trade wars \u2591"
"""

INFO_PLAYBOOK = """\
- hosts: run_hosts
  gather_facts: false
  tasks:
    - name: access records read
      environment: "{{ quintavo_environment | default({}) }}"
      quintavo.access.records_info:
        directory: "{{ quintavo_dir | default(omit) }}"
        binary: "{{ quintavo_binary | default(omit) }}"
        programs: ["G*", "menu.com"]
"""

# ansible-core has no callback that prints results as JSON; this one keeps each host's result
# as the module returned it (warnings and diff included) and prints them with the stats.
CALLBACK = '''\
import json
import sys

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "stdout"
    CALLBACK_NAME = "results_json"

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.results = {}

    def keep(self, result):
        self.results[result._host.get_name()] = result._result

    def v2_runner_on_ok(self, result):
        self.keep(result)

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self.keep(result)

    def v2_runner_on_unreachable(self, result):
        self.keep(result)

    def v2_playbook_on_stats(self, stats):
        summary = dict((host, stats.summarize(host)) for host in stats.processed)
        sys.stdout.write(json.dumps({"stats": summary, "results": self.results}, default=str))
'''

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, file=sys.stderr)


def run_directory(scratch, host):
    if host == DOLLAR:
        return os.path.join(scratch, host, "run$" + DOLLAR_VARIABLE)
    return os.path.join(scratch, host, "run")


def make_programs(run, programs):
    os.makedirs(run)
    for program in programs:
        with open(os.path.join(run, program), "wb") as f:
            f.write(b"MZ")


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)
    if path.upper().endswith(".QTV"):
        # Hidden, as a save leaves a record: one that is not would be given the mark alone.
        try:
            os.setxattr(path, "user.DOSATTRIB", b"0x2\0")
        except OSError:
            pass


def prepare(scratch, hosts, playbook_text):
    """The inventory lines (`hosts`), the playbook, the callback and a configuration of our own."""
    lines = ["[run_hosts]"] + hosts + [
        "[run_hosts:vars]",
        "ansible_connection=local",
        "ansible_python_interpreter={{ ansible_playbook_python }}",
    ]
    with open(os.path.join(scratch, "hosts.ini"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(scratch, "records.yml"), "w") as f:
        f.write(playbook_text)
    os.makedirs(os.path.join(scratch, "callbacks"))
    with open(os.path.join(scratch, "callbacks", "results_json.py"), "w") as f:
        f.write(CALLBACK)
    with open(os.path.join(scratch, "ansible.cfg"), "w") as f:
        f.write("[defaults]\n")  # and no other configuration of this machine


def make_hosts(scratch, binary):
    hosts = []
    for n, host in enumerate(HOSTS, 1):
        run = run_directory(scratch, host)
        if host == DEFAULTS:
            # The run directory from OTHERRUN, the binary found on PATH.
            hosts.append("%s quintavo_environment='%s'" % (host, json.dumps({"OTHERRUN": run})))
        elif host == DOLLAR:
            # Taken as written, both name what exists; expanded, they would name the
            # directory beside it and a binary that does not exist.
            own_binary = os.path.join(scratch, host, "bin$" + DOLLAR_VARIABLE, "quintavo")
            os.makedirs(os.path.dirname(own_binary))
            shutil.copy2(binary, own_binary)
            hosts.append("%s quintavo_dir=%s quintavo_binary=%s quintavo_environment='%s'"
                         % (host, json.dumps(run), json.dumps(own_binary),
                            json.dumps({DOLLAR_VARIABLE: DOLLAR_VALUE})))
            make_programs(os.path.join(scratch, host, "run" + DOLLAR_VALUE),
                          ("GAME.EXE", "MENU.COM", "DOOR 1.BAT"))
        else:
            hosts.append("%s quintavo_dir=%s quintavo_binary=%s"
                         % (host, json.dumps(run), json.dumps(binary)))
        if host == MISSING:
            continue
        make_programs(run, ("GAME.EXE", "MENU.COM", "DOOR 1.BAT"))
        # Every host starts from its own records: one stored, one missing, one already right.
        write_file(os.path.join(run, "GAME.QTV"), b"%d\r\nold game %d\r\n" % (n % 10, n))
        write_file(os.path.join(run, "DOOR 1.QTV"), "9\r\nTrade wars \u2591\r\n".encode("cp437"))
    prepare(scratch, hosts, PLAYBOOK)


def environment(scratch, binary):
    env = dict(os.environ)
    env.update(
        ANSIBLE_CONFIG=os.path.join(scratch, "ansible.cfg"),
        ANSIBLE_CALLBACK_PLUGINS=os.path.join(scratch, "callbacks"),
        ANSIBLE_STDOUT_CALLBACK="results_json",
        ANSIBLE_LOCAL_TEMP=os.path.join(scratch, "tmp"),
        ANSIBLE_REMOTE_TEMP=os.path.join(scratch, "tmp"),
        ANSIBLE_RETRY_FILES_ENABLED="0",
        ANSIBLE_NOCOLOR="1",
        ANSIBLE_FORKS="10",
        HOME=scratch,
        PATH=os.path.dirname(binary) + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
    )
    env.pop("OTHERRUN", None)
    env.pop(DOLLAR_VARIABLE, None)
    return env


def install_collection(scratch, source):
    """The collection built from `source` by scripts/collection and ansible-galaxy, installed
    into a collections path of the scratch directory, and the module under its older name in a
    plugin path: their two paths."""
    built = os.path.join(scratch, "built")
    subprocess.run([os.path.join(source, "scripts", "collection"), "build", built], check=True,
                   capture_output=True, timeout=300)
    tarballs = [n for n in os.listdir(built) if n.endswith(".tar.gz")]
    collections = os.path.join(scratch, "collections")
    subprocess.run(["ansible-galaxy", "collection", "install", "-p", collections,
                    os.path.join(built, tarballs[0])], check=True, capture_output=True,
                   timeout=300, env=dict(os.environ, HOME=scratch))
    library = os.path.join(scratch, "library")
    os.makedirs(library)
    subprocess.run([os.path.join(source, "scripts", "collection"), "legacy",
                    os.path.join(library, "quintavo_records.py")], check=True, timeout=60)
    return collections, library


def playbook(scratch, installed, binary, *arguments, text=None):
    """Runs the playbook (or another of the same hosts, `text`); the exit status, the stats
    and each host's result."""
    env = environment(scratch, binary)
    env["ANSIBLE_COLLECTIONS_PATH"] = installed[0]
    env["ANSIBLE_LIBRARY"] = installed[1]
    path = os.path.join(scratch, "records.yml")
    if text is not None:
        path = os.path.join(scratch, "other.yml")
        with open(path, "w") as f:
            f.write(text)
    command = ["ansible-playbook", "-i", os.path.join(scratch, "hosts.ini"), path] + list(arguments)
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=300)
    try:
        report = json.loads(done.stdout)
    except ValueError:
        print(done.stdout, done.stderr, file=sys.stderr)
        raise
    if not report["results"] or os.environ.get("QV_DEBUG"):
        print(done.stdout, done.stderr, file=sys.stderr)
    return done.returncode, report["stats"], report["results"]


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
    try:
        with open(os.path.join(run_directory(scratch, host), name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def expect_missing_host_fails_alone(stats, results, status, run):
    expect(status == 2, "%s: ansible-playbook ended with %d, not 2 (a host failed)" % (run, status))
    for host in HOSTS:
        failed = stats[host].get("failures", 0)
        expect(failed == (1 if host == MISSING else 0),
               "%s: %s has %d failures: %r" % (run, host, failed, results[host].get("msg")))
    missing = results[MISSING]
    expect(missing.get("rc") == 3 and "Runtime error 003" in missing.get("msg", ""),
           "%s: the missing directory's failure is not quintavo's 3: %r" % (run, missing))


def quintavo_warnings(scratch, binary):
    """What quintavo itself says on standard error for a save that goes well here (a note of a
    missing system log, say): every host's warnings hold these too."""
    run = os.path.join(scratch, "baseline")
    make_programs(run, ("GAME.EXE",))
    done = subprocess.run([binary, "--apply", "-", "-C", run, "--diff", "--format=json"],
                          input='[\n{"program": "GAME.EXE", "level": 5}\n]\n', text=True,
                          capture_output=True, env=environment(scratch, binary), timeout=60)
    expect(done.returncode == 0, "baseline: quintavo --apply failed: " + done.stderr)
    return [line.strip() for line in done.stderr.splitlines() if line.strip()]


def expect_first_run(scratch, stats, results, baseline):
    others = [h for h in HOSTS if h != MISSING]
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
        warnings = results[host].get("warnings", [])
        extra = [w for w in warnings if w not in baseline]
        expect(all(w in warnings for w in baseline),
               "first run: %s warns %r, not quintavo's own %r" % (host, warnings, baseline))
        if host == LOCKED:
            expect(extra and all("lock" in w for w in extra),
                   "first run: the locked %s warns %r" % (host, warnings))
        else:
            expect(not extra, "first run: %s warns %r" % (host, warnings))
    # The `$` was taken as written: nothing went to the directory it would expand to.
    beside = os.path.join(scratch, DOLLAR, "run" + DOLLAR_VALUE)
    expect(sorted(os.listdir(beside)) == ["DOOR 1.BAT", "GAME.EXE", "MENU.COM"],
           "first run: records written into %s: %r" % (beside, sorted(os.listdir(beside))))


def part_hosts(scratch, binary, installed):
    make_hosts(scratch, binary)
    others = [h for h in HOSTS if h != MISSING]
    baseline = quintavo_warnings(scratch, binary)

    # The first run changes GAME and MENU on each host, DOOR 1 being right already.
    held = os.open(run_directory(scratch, LOCKED), os.O_RDONLY | os.O_DIRECTORY)
    try:
        fcntl.flock(held, fcntl.LOCK_EX)
        status, stats, results = playbook(scratch, installed, binary)
    finally:
        os.close(held)
    expect_missing_host_fails_alone(stats, results, status, "first run")
    expect_first_run(scratch, stats, results, baseline)

    # The second run: nothing to change anywhere, and nothing written.
    before = snapshot(scratch)
    status, stats, results = playbook(scratch, installed, binary)
    expect_missing_host_fails_alone(stats, results, status, "second run")
    for host in others:
        expect(stats[host].get("changed") == 0, "second run: %s changed" % host)
        expect(results[host].get("records") == [], "second run: %s reports changes" % host)
    expect(snapshot(scratch) == before, "second run: a run directory changed")

    # Check mode with diff: what would change is reported and shown, no byte is written.
    status, stats, results = playbook(scratch, installed, binary, "--check", "--diff",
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
    status, stats, results = playbook(scratch, installed, binary, "--diff", "-e", "game_level=7")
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
    expect_fleet_options(scratch, installed, binary, others)
    return "ten hosts, eleven runs"


def records_option(records):
    return ["-e", json.dumps({"quintavo_records": records})]


def expect_fleet_options(scratch, installed, binary, others):
    """A level out of range, a program some hosts lack, a removal, the records read back, and
    the module under its older name."""
    before = snapshot(scratch)
    status, stats, results = playbook(scratch, installed, binary,
                                      *records_option([{"program": "GAME.EXE", "level": 11}]))
    expect(all(stats[h].get("failures") == 1 and "level" in results[h].get("msg", "")
               for h in HOSTS), "level 11: not refused on every host: %r" % results)
    expect(snapshot(scratch) == before, "level 11: a run directory changed")

    lacking = [{"program": "GAME.EXE", "level": 3}, {"program": "NOTHERE.EXE", "level": 1}]
    status, stats, results = playbook(scratch, installed, binary, *records_option(lacking))
    for host in others:
        expect(results[host].get("msg", "").startswith("records[1] (NOTHERE.EXE): ") and
               results[host].get("rc") == 2,
               "missing=fail: %s message %r" % (host, results[host].get("msg")))
    expect(snapshot(scratch) == before, "missing=fail: a run directory changed")
    status, stats, results = playbook(scratch, installed, binary, *records_option(lacking),
                                      "-e", "quintavo_missing=skip")
    for host in others:
        expect(stats[host].get("changed") == 1 and
               results[host].get("skipped_programs") == ["NOTHERE.EXE"] and
               record(scratch, host, "GAME.QTV") == b"3\r\nfor callers\r\n",
               "missing=skip: %s %r" % (host, results.get(host)))

    # MENU.QTV goes: in check mode only reported, then removed, then nothing left to do.
    gone = ["-e", "quintavo_state=absent"] + records_option([{"program": "MENU.COM"}])
    before = snapshot(scratch)
    status, stats, results = playbook(scratch, installed, binary, "--check", *gone)
    expect(snapshot(scratch) == before, "absent, check mode: a run directory changed")
    for run in ("absent", "absent again"):
        status, stats, results = playbook(scratch, installed, binary, *gone)
        for host in others:
            changes = results[host].get("records", [])
            expect(record(scratch, host, "MENU.QTV") is None,
                   "%s: %s still has MENU.QTV" % (run, host))
            if run == "absent":
                expect(len(changes) == 1 and changes[0].get("after") is None and
                       changes[0].get("before") == {"level": 2, "comment": ""},
                       "absent: %s reports %r" % (host, changes))
            else:
                expect(stats[host].get("changed") == 0, "absent again: %s changed" % host)

    status, stats, results = playbook(scratch, installed, binary, "--check", text=INFO_PLAYBOOK)
    for host in others:
        rows = [(r.get("program"), r.get("level"), r.get("status"))
                for r in results[host].get("records", [])]
        expect(stats[host].get("changed") == 0 and
               rows == [("GAME.EXE", 3, "ok"), ("MENU.COM", None, "absent")],
               "records_info: %s read %r" % (host, results[host]))

    with open(os.path.join(scratch, "records.yml")) as f:
        legacy = f.read().replace("quintavo.access.records:", "quintavo_records:")
    before = snapshot(scratch)
    status, stats, results = playbook(scratch, installed, binary,
                                      *records_option([{"program": "GAME.EXE", "level": 3}]),
                                      text=legacy)
    for host in others:
        expect(stats[host].get("ok") == 1 and stats[host].get("changed") == 0,
               "the older name: %s %r" % (host, results[host]))
    expect(snapshot(scratch) == before, "the older name: a run directory changed")


def immutable_place(scratch):
    """A directory under `scratch` whose file system keeps the immutable flag, and a way to
    undo what was done for it; or the reason there is none."""
    if os.geteuid() != 0:
        return None, None, "chattr +i needs root (CAP_LINUX_IMMUTABLE)"
    if shutil.which("chattr") is None:
        return None, None, "chattr is not installed (Debian: e2fsprogs)"

    def keeps_flag(directory):
        probe = os.path.join(directory, "probe")
        write_file(probe, b"")
        kept = subprocess.run(["chattr", "+i", probe], capture_output=True).returncode == 0
        subprocess.run(["chattr", "-i", probe], capture_output=True)
        os.unlink(probe)
        return kept

    place = os.path.join(scratch, "fs")
    os.makedirs(place)
    if keeps_flag(place):
        return place, lambda: None, None
    # tmpfs keeps it since Linux 6.0.
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", place],
                      capture_output=True).returncode == 0:
        def unmount():
            subprocess.run(["umount", place], capture_output=True)
        if keeps_flag(place):
            return place, unmount, None
        unmount()
    return None, None, "neither %s nor a tmpfs keeps the immutable flag" % scratch


def part_partial(scratch, binary, installed):
    place, undo, why_not = immutable_place(scratch)
    if why_not:
        return None, why_not
    run = os.path.join(place, "run")
    # The first name holds what a list of names in a message would split on.
    first = "A, \u00fc"
    try:
        make_programs(run, (first + ".EXE", "B.EXE", "C.EXE"))
        for name in (first, "B", "C"):
            write_file(os.path.join(run, name + ".QTV"), b"1\r\nold\r\n")
        subprocess.run(["chattr", "+i", os.path.join(run, "B.QTV")], check=True)
        prepare(scratch, ["only quintavo_dir=%s quintavo_binary=%s quintavo_records='%s'"
                          % (json.dumps(run), json.dumps(binary), json.dumps(
                              [{"program": p, "level": 4}
                               for p in (first + ".EXE", "B.EXE", "C.EXE")]))],
                PLAYBOOK)
        status, stats, results = playbook(scratch, installed, binary, "--diff")
        result = results.get("only", {})
        expect(status == 2 and stats["only"].get("failures") == 1,
               "partial: the task did not fail (status %d): %r" % (status, result))
        expect(result.get("changed") is True, "partial: changed is %r" % result.get("changed"))
        expect(result.get("rc") == 5 and "B.QTV" in result.get("msg", "") and
               "\n" not in result.get("msg", ""),
               "partial: not quintavo's 5 for B.QTV on one line: %r" % result.get("msg"))
        saved = result.get("records", [])
        # quintavo's JSON shows each byte of a name as its code page 437 glyph.
        shown = (first + ".EXE").encode("utf-8").decode("cp437")
        expect([(c.get("program"), c.get("before"), c.get("after")) for c in saved] ==
               [(shown, {"level": 1, "comment": "old"}, {"level": 4, "comment": "old"})],
               "partial: records %r" % saved)
        diff = result.get("diff", [])
        expect(len(diff) == 1 and shown in diff[0].get("before_header", "") and
               diff[0].get("before") == "level: 1\ncomment: old\n" and
               diff[0].get("after") == "level: 4\ncomment: old\n",
               "partial: diff %r" % diff)
        for name, held in ((first, b"4\r\nold\r\n"), ("B", b"1\r\nold\r\n"),
                           ("C", b"1\r\nold\r\n")):
            with open(os.path.join(run, name + ".QTV"), "rb") as f:
                stored = f.read()
            expect(stored == held, "partial: %s.QTV holds %r" % (name, stored))
    finally:
        subprocess.run(["chattr", "-i", os.path.join(run, "B.QTV")], capture_output=True)
        shutil.rmtree(run, ignore_errors=True)
        undo()
    return "a save failed after one was made", None


def literals_of(path):
    """The string constants a Python source assigns at its top level or in its classes."""
    with open(path) as f:
        tree = ast.parse(f.read())
    texts = {}
    for node in ast.walk(tree):
        if isinstance(node, ast.Assign) and isinstance(node.value, ast.Constant):
            for target in node.targets:
                if isinstance(target, ast.Name):
                    texts[target.id] = node.value.value
    return texts


def documentation_of(module_path):
    """DOCUMENTATION, EXAMPLES and RETURN as the module's source holds them, the options of the
    collection's doc fragments it extends taken in."""
    import yaml
    texts = literals_of(module_path)
    doc = yaml.safe_load(texts["DOCUMENTATION"])
    fragments = os.path.join(os.path.dirname(os.path.dirname(module_path)), "doc_fragments")
    for fragment in doc.get("extends_documentation_fragment", []):
        name = fragment.split(".")[-1]
        options = yaml.safe_load(literals_of(os.path.join(fragments, name + ".py"))[
            "DOCUMENTATION"])["options"]
        doc.setdefault("options", {}).update(options)
    return doc, texts["EXAMPLES"], yaml.safe_load(texts["RETURN"])


MODULES = {  # each module's options and the ones documented as required ("=" in ansible-doc)
    "records": ["= records", "- state", "- missing", "- directory", "- binary", "= program",
                "- level", "- comment", "check_mode:", "diff_mode:"],
    "records_info": ["- programs", "- directory", "- binary", "check_mode:"],
}


def expect_whole_documentation(scratch, installed, name, module_path):
    """ansible-doc shows every part of the module's documentation, by its full name and as
    text and JSON."""
    env = dict(os.environ, HOME=scratch, ANSIBLE_NOCOLOR="1",
               ANSIBLE_COLLECTIONS_PATH=installed[0])
    full = "quintavo.access." + name
    doc, examples, returned = documentation_of(module_path)
    for key in ("author", "version_added", "attributes"):
        expect(key in doc, "%s: the documentation has no %s" % (name, key))
    expect(set(doc.get("attributes", {})) >= {"check_mode", "diff_mode"} and
           doc.get("options", {}).get("directory", {}).get("type") == "path",
           "%s: the documentation's attributes or directory's type: %r" % (name, doc))
    for key, value in returned.items():
        expect("sample" in value, "%s: the return value %s has no sample" % (name, key))
    # The return values every module gives, written once in the doc fragment, are the module's.
    import yaml
    fragment = os.path.join(os.path.dirname(os.path.dirname(module_path)), "doc_fragments",
                            "quintavo.py")
    common = yaml.safe_load(literals_of(fragment)["RETURN"])
    expect(set(common) == {"directory", "rc"} and
           all(returned.get(key) == value for key, value in common.items()),
           "%s: the common return values %r are not the module's: %r" % (name, common, returned))
    shown = subprocess.run(["ansible-doc", "--json", full], capture_output=True, text=True,
                           timeout=120, env=env)
    read = json.loads(shown.stdout or "{}").get(full, {})
    expect(shown.returncode == 0 and not shown.stderr.strip(),
           "ansible-doc --json %s: status %d, %s" % (full, shown.returncode, shown.stderr.strip()))
    for key, value in doc.items():
        if key == "extends_documentation_fragment":
            continue  # ansible-doc shows the fragment's options in their place
        expect(read.get("doc", {}).get(key) is not None,
               "ansible-doc --json %s lacks %s (the module has %r)" % (full, key, value))
    expect(set(read.get("doc", {}).get("options", {})) == set(doc["options"]) and
           set(read.get("return") or {}) == set(returned) and read.get("examples") == examples,
           "ansible-doc --json %s lacks options, return values or examples: %r" % (full, read))
    text = subprocess.run(["ansible-doc", full], capture_output=True, text=True, timeout=120,
                          env=env)
    headings = ["ADDED IN: version %s" % doc.get("version_added"), "OPTIONS", "ATTRIBUTES:",
                "NOTES:", "REQUIREMENTS:", "AUTHOR:", "EXAMPLES:", "RETURN VALUES:"]
    names = MODULES[name] + ["- " + r for r in returned]
    lacking = [w for w in headings + names if w not in text.stdout]
    expect(text.returncode == 0 and not lacking and not text.stderr.strip(),
           "ansible-doc %s lacks %r: %s" % (full, lacking, text.stderr.strip()))


SANITY_TESTS = {  # each with the module of Debian's Python it needs
    "compile": None,
    "shebang": None,
    "pep8": "pycodestyle",
    "yamllint": "yamllint",
    "validate-modules": "voluptuous",
}
PYTHON = "/usr/bin/python3"  # Debian's, where ansible-core and the tools above are installed


def sanity(root, env, test):
    command = ["ansible-test", "sanity", "--local", "--python-interpreter", PYTHON,
               "--color", "no", "--test", test]
    done = subprocess.run(command, cwd=root, env=env, capture_output=True, text=True,
                          timeout=600)
    # ansible-test installs the tools of a test into a virtual environment with pip, which
    # needs the network. The same environment made from Debian's Python, seeing Debian's
    # packages, runs the test offline.
    venv = re.search(r'at "(.*)/bin/python" does not have pip available',
                     done.stdout + done.stderr)
    if venv:
        shutil.rmtree(venv.group(1), ignore_errors=True)
        subprocess.run([PYTHON, "-m", "venv", "--system-site-packages", "--without-pip",
                        venv.group(1)], check=True)
        # What ansible-test writes after its own installation: a marker, and whether PyYAML
        # has its C loader.
        write_file(os.path.join(venv.group(1), "marker.txt"), b"")
        cloader = subprocess.run([PYTHON, "-c", "import yaml; print(yaml.__with_libyaml__)"],
                                 capture_output=True, text=True).stdout.strip() == "True"
        write_file(os.path.join(venv.group(1), "meta.yaml.json"), json.dumps(cloader).encode())
        done = subprocess.run(command, cwd=root, env=env, capture_output=True, text=True,
                              timeout=600)
    return done


def part_sanity(scratch, binary, installed):
    root = os.path.join(installed[0], "ansible_collections", "quintavo", "access")
    for name in MODULES:
        expect_whole_documentation(scratch, installed, name,
                                   os.path.join(root, "plugins", "modules", name + ".py"))
    if shutil.which("ansible-test") is None:
        return None, "ansible-test is not installed (Debian: ansible-core)"
    # The collection as it was installed, and no ignore file: every finding fails.
    expect(not os.path.exists(os.path.join(root, "tests", "sanity")),
           "the collection carries sanity ignore files")
    env = dict(os.environ, HOME=os.path.join(scratch, "home"), ANSIBLE_NOCOLOR="1")
    missing = []
    for test, needs in SANITY_TESTS.items():
        if needs and subprocess.run([PYTHON, "-c", "import " + needs],
                                    capture_output=True).returncode != 0:
            missing.append("%s (needs Python's %s)" % (test, needs))
            continue
        done = sanity(root, env, test)
        expect(done.returncode == 0, "ansible-test sanity --test %s:\n%s%s"
               % (test, done.stdout, done.stderr))
    ran = "ansible-doc and %d sanity tests" % (len(SANITY_TESTS) - len(missing))
    if missing:
        return ran, "not installed, not run: " + ", ".join(missing)
    return ran, None


PARTS = {"hosts": part_hosts, "partial": part_partial, "sanity": part_sanity}


def main():
    if len(sys.argv) != 4 or sys.argv[1] not in PARTS:
        print(__doc__, file=sys.stderr)
        return 2
    part = PARTS[sys.argv[1]]
    binary, source = os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    if shutil.which("ansible-playbook") is None or shutil.which("ansible-galaxy") is None:
        print("ansible-playbook or ansible-galaxy is not installed (Debian: ansible-core); not run")
        return 77
    scratch = tempfile.mkdtemp(prefix="quintavo-ansible-")
    try:
        outcome = part(scratch, binary, install_collection(scratch, source))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    done, why_not = outcome if isinstance(outcome, tuple) else (outcome, None)
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    if why_not:
        print("%snot run: %s" % ("%s passed; " % done if done else "", why_not))
        return 77
    print("every check passed: " + done)
    return 0


if __name__ == "__main__":
    sys.exit(main())
