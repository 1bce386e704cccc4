// SPDX-License-Identifier: GPL-3.0-or-later
// The trail in the system log, as the datagrams syslog(3) really sends them to /dev/log: caught
// in a private mount namespace, so the machine's own log never sees them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/system_log_capture.h"
#include "support/held_call.h"
#include "support/run_files.h"
#include "support/scratch_root.h"
#include "support/script_run.h"
#include "support/tmux_session.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;

// Checks the exact syslog messages, the files and the exit status that runs of the program leave
// behind. Most tests write records into the scratch run directory, set mode_ and input_ where the
// default --set does not fit, and call set_logged, which runs the program inside the capture and
// returns the parsed messages. The editor test drives a terminal session through
// capture_system_log itself. Each test skips where no private mount namespace can be made. Files
// are compared from the parent, since the capture's child shares the file system but not its
// memory.
constexpr int authpriv = LOG_AUTHPRIV >> 3;

// Gives an empty name for a uid without a passwd entry. The result is copied into a string, so a
// later lookup cannot overwrite it.
std::string name_of(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry != nullptr ? entry->pw_name : "";
}

// Who the runs of this test are, as the kernel tells it: the login uid where it is set.
std::string user_fields(uid_t uid = ::getuid()) {
  // For root this starts as user="root" uid=0, with a leading space so that it can be appended
  // straight to the fields before it.
  std::string fields = " user=\"" + name_of(uid) + "\" uid=" + std::to_string(uid);
  std::ifstream login("/proc/self/loginuid");
  unsigned long login_uid = 0;
  // The kernel shows an unset login uid as all ones, 4294967295. Then, or when the file cannot be
  // read, the login fields are left out. A started program inherits the login uid, so the test's
  // own value is the one to expect.
  if (login >> login_uid && login_uid != static_cast<uid_t>(-1)) {
    fields += " login_uid=" + std::to_string(login_uid) + " login_user=\"" +
              name_of(static_cast<uid_t>(login_uid)) + "\"";
  }
  return fields;
}

// Gives each test a fresh run directory holding one program, MENU.EXE. What set() runs is steered
// through mode_, input_ and other_, which must be assigned before the call because the child works
// on a copy made at the fork.
class system_log : public scratch_root<> {
 protected:
  void SetUp() override {
    make_scratch_root("qlog", false);
    // The expected messages carry the path with its symbolic links resolved, so a temporary
    // directory reached through a link still compares equal.
    directory_ = fs::canonical(run_).string();
    write_bytes(run_ / "MENU.EXE", "MZ");
  }
  void TearDown() override { remove_scratch_root(); }

  // Puts mode_ before the arguments: with the default mode, MENU.EXE and 9 become --set --
  // MENU.EXE 9. The case's environment is appended after the two fixed variables.
  script_result set(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment = {}) {
    script_options options;
    options.environment = {"OTHERRUN=" + run_.string(), "LANG=C.UTF-8"};
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.input = input_;
    options.keep_log_note = true;
    // Only a test that filled other_ runs the program as another user; otherwise it runs as the
    // test's own.
    if (!other_.binary.empty()) run_as(options, other_);
    std::vector<std::string> all = mode_;
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run_quintavo(all, options);
  }

  // The scenario's --set, its datagrams parsed; a test that cannot make the namespace skips.
  struct logged_run {
    script_result result;
    std::vector<syslog_datagram> messages;
  };
  // Returns nothing in two cases: with skip_reason_ set when there is no namespace, or after
  // recording a failure when the report is malformed. The caller has to do the GTEST_SKIP itself,
  // since that macro returns only from the function it stands in.
  std::optional<logged_run> set_logged(const std::vector<std::string>& arguments,
                                       const std::vector<std::string>& environment = {},
                                       const std::function<void()>& before = {}) {
    // The lambda assigns this in the forked child, so the parent's copy stays as it is here. That
    // is why status, pid and stderr travel back as text.
    script_result result;
    const captured_log log = capture_system_log([&] {
      // Runs inside the namespace, just before the program. Mounts made here, descriptors opened
      // and changes to /dev/log end with the child.
      if (before) before();
      result = set(arguments, environment);
      return std::to_string(result.status) + "\n" + std::to_string(result.pid) + "\n" + result.err;
    });
    if (!log.why_not.empty()) {
      skip_reason_ = "no private mount namespace here (" + log.why_not + "); not run";
      return std::nullopt;
    }
    EXPECT_EQ(log.failure, "");
    logged_run run;
    // The run happened in the child; its outcome comes back in the report.
    const std::size_t first = log.report.find('\n');
    // When no first newline was found, first + 1 wraps to 0 and this is merely another search from
    // the start; the check below rejects both cases.
    const std::size_t second = log.report.find('\n', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      ADD_FAILURE() << "no report from the scenario: " << log.report;
      return std::nullopt;
    }
    // The report "0\n1234\nsome text" gives status 0, pid 1234 and stderr "some text". Everything
    // after the second newline is stderr, so it may hold newlines of its own.
    run.result.status = std::stoi(log.report.substr(0, first));
    run.result.pid = std::stoi(log.report.substr(first + 1, second - first - 1));
    run.result.err = log.report.substr(second + 1);
    for (const std::string& d : log.datagrams) {
      // Looks at the raw datagram before parsing, so the header and the ident are covered as well
      // as the message.
      EXPECT_TRUE(control_bytes(d).empty()) << "a control byte reached the log: " << d;
      const std::optional<syslog_datagram> parsed = parse_datagram(d);
      EXPECT_TRUE(parsed) << "not a syslog datagram: " << d;
      // A datagram that does not parse is left out after the failure is recorded, so the indexes a
      // test uses count parsed messages only.
      if (parsed) run.messages.push_back(*parsed);
    }
    return run;
  }

  std::string directory_;
  std::string skip_reason_;
  std::vector<std::string> mode_ = {"--set", "--"};  // what set() runs
  std::optional<std::string> input_;                 // and its standard input
  const passwd* as_ = nullptr;                       // and as whom, when not as the test
  testing_support::other_user_editor other_;         // the copy of the binary that user runs
};

// Runs a table of cases against the one record MENU.QTV, whose file is a level line and a comment
// line, each ended by CRLF. The stored bytes are checked beside the message: an argument "café" in
// UTF-8 is stored with the single byte \x82 and logged as the text \x82.
TEST_F(system_log, a_changing_set_is_one_notice_with_before_after_and_who) {
  struct case_ {
    const char* what;
    std::optional<std::string> stored;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    std::string message;  // after "changed "
    std::string bytes;    // the record afterwards
  };
  // Each expected message holds two '@' marks: the first stands for the run directory, the second
  // for the user fields. Neither is known until the test runs.
  const std::string where = "record=\"MENU.QTV\" program=\"MENU.EXE\" directory=\"";
  const std::vector<case_> cases = {
      // SUDO_USER only as sudo sets it for root: SUDO_UID naming that very user.
      {"a stored record, through sudo",
       "3\r\nold\r\n",
       {"MENU.EXE", "9", "changed by a script"},
       {"SUDO_USER=" + name_of(0), "SUDO_UID=0", "SSH_CONNECTION=10.1.2.3 52100 10.0.0.1 22"},
       where + "@\" by=set level=3->9 comment=\"old\"->\"changed by a script\"@ sudo_user=\"" +
           name_of(0) + "\"",
       "9\r\nchanged by a script\r\n"},
      {"SUDO_USER that SUDO_UID does not name is not believed",
       "9\r\nchanged by a script\r\n",
       {"MENU.EXE", "8", "forged"},
       {"SUDO_USER=alice", "SUDO_UID=0"},
       where + "@\" by=set level=9->8 comment=\"changed by a script\"->\"forged\"@",
       "8\r\nforged\r\n"},
      {"no record before",
       std::nullopt,
       {"menu.exe", "5", "first"},
       {},
       where + "@\" by=set level=none->5 comment=none->\"first\"@",
       "5\r\nfirst\r\n"},
      {"the stored comment kept",
       "2\r\nkept\r\n",
       {"MENU.EXE", "4"},
       {},
       where + "@\" by=set level=2->4 comment=\"kept\"->\"kept\"@",
       "4\r\nkept\r\n"},
      {"an unreadable record replaced",
       "x7\r\nlost\r\n",
       {"MENU.EXE", "1", "mended"},
       {},
       where + "@\" by=set level=unreadable->1 comment=unreadable->\"mended\"@",
       "1\r\nmended\r\n"},
      // A terminal title sequence, a bell, a quote, a backslash and CP437 \x82 in the stored
      // comment: all as \xNN, none raw.
      {"control bytes and quotes escaped",
       "6\r\n\x1b]0;owned\x07 say \"hi\" C:\\ caf\x82\r\n",
       {"MENU.EXE", "6", "caf\u00e9"},
       {"SUDO_USER=b\x1b[2Jb"},
       where + "@\" by=set level=6->6 comment=\"\\x1B]0;owned\\x07 say \\x22hi\\x22 C:\\x5C "
               "caf\\x82\"->\"caf\\x82\"@",
       "6\r\ncaf\x82\r\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases share the directory, so the record of the previous one has to go first; a case without
    // a stored record would otherwise start with it.
    fs::remove(run_ / "MENU.QTV");
    if (c.stored) write_bytes(run_ / "MENU.QTV", *c.stored);
    const std::optional<logged_run> run = set_logged(c.arguments, c.environment);
    if (!run) GTEST_SKIP() << skip_reason_;
    EXPECT_EQ(run->result.status, 0) << run->result.err;
    EXPECT_EQ(read_bytes(run_ / "MENU.QTV"), c.bytes);
    // An assertion rather than an expectation, because the next line takes the first element.
    ASSERT_EQ(run->messages.size(), 1u);
    const syslog_datagram& m = run->messages[0];
    // syslog.h keeps facilities shifted left by three bits, while parse_datagram returns the plain
    // number. Hence LOG_AUTHPRIV >> 3, which is 10.
    EXPECT_EQ(m.facility, authpriv);
    EXPECT_EQ(m.severity, LOG_NOTICE);
    EXPECT_EQ(m.ident, "quintavo");
    // The pid in the brackets must be that of the program just run, which ties the message to this
    // run.
    EXPECT_EQ(m.pid, run->result.pid);
    std::string expected = "changed " + c.message;
    // Replaces the first mark, and the next line then finds the second. Both must be present in
    // the literal, since replace throws when find gives npos.
    expected.replace(expected.find('@'), 1, directory_);
    expected.replace(expected.find('@'), 1, user_fields());
    EXPECT_EQ(m.message, expected);
  }
}

// A name that would read as another in the log (a zero-width space, a right-to-left override, a
// line separator, a C1 control) is escaped byte by byte as a comment is, in the program, the
// record and the run directory alike.
TEST_F(system_log, names_and_the_directory_are_escaped_byte_by_byte_as_a_comment_is) {
  struct named {
    const char* what;
    std::string name;     // of the program and the run directory, without extension
    std::string escaped;  // as the log must carry it
  };
  // Some names are split into two literals because a hex escape takes every hex digit after it:
  // \xae followed directly by EXE would swallow the E, and \x9b followed by 2J would swallow the
  // 2.
  const std::vector<named> cases = {
      {"zero-width space", "GAME\xe2\x80\x8b", R"(GAME\xE2\x80\x8B)"},
      {"right-to-left override",
       "GAME\xe2\x80\xae"
       "EXE",
       R"(GAME\xE2\x80\xAEEXE)"},
      {"line separator", "GAME\xe2\x80\xa8X", R"(GAME\xE2\x80\xA8X)"},
      {"C1 control CSI as UTF-8",
       "GAME\xc2\x9b"
       "2J",
       R"(GAME\xC2\x9B2J)"},
      {"a lone C1 byte",
       "GAME\x9b"
       "2J",
       R"(GAME\x9B2J)"},
  };
  for (const named& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path run = run_ / ("run" + c.name);
    fs::create_directory(run);
    write_bytes(run / (c.name + ".EXE"), "MZ");
    // -C names the new directory while OTHERRUN still names run_, so the directory expected in the
    // message is the one given by -C.
    mode_ = {"-C", run.string(), "--set", "--"};
    const std::optional<logged_run> logged = set_logged({c.name + ".EXE", "5", "n"});
    if (!logged) GTEST_SKIP() << skip_reason_;
    EXPECT_EQ(logged->result.status, 0) << logged->result.err;
    ASSERT_EQ(logged->messages.size(), 1u);
    const std::string& message = logged->messages[0].message;
    // Compares only the part before " by=", which holds the three names under test: the record,
    // the program and the directory.
    EXPECT_EQ(message.substr(0, message.find(" by=")),
              "changed record=\"" + c.escaped + ".QTV\" program=\"" + c.escaped +
                  ".EXE\" directory=\"" + directory_ + "/run" + c.escaped + "\"");
    // Checks the whole message, later fields included, for bytes outside ASCII. The cast is needed
    // because a plain char may be signed, and such a byte would then compare as negative.
    EXPECT_TRUE(std::none_of(message.begin(), message.end(), [](char b) {
      return static_cast<unsigned char>(b) > 127;
    })) << message;
  }
}

// A removal, by --remove or by an --apply line whose after is null, is one notice with the
// record's values before and none after; a dry run and a record already gone log nothing.
TEST_F(system_log, a_removal_is_one_notice_of_a_change_to_none) {
  // MENU.COM and MENU.EXE share MENU.QTV, so MENU.* matches two programs with one record. A single
  // message is expected, under MENU.EXE.
  write_bytes(run_ / "MENU.COM", "MZ");
  struct case_ {
    const char* what;
    std::vector<std::string> mode;
    std::optional<std::string> input;
    std::optional<std::string> stored;  // MENU.QTV before
    std::vector<std::string> messages;  // after "changed ", '@' the directory then the user
  };
  const std::string where = "record=\"MENU.QTV\" program=\"MENU.EXE\" directory=\"@\" by=";
  const std::vector<case_> cases = {
      {"--remove",
       {"--remove", "MENU.*"},
       std::nullopt,
       "3\r\nold \"one\"\r\n",
       {where + "remove level=3->none comment=\"old \\x22one\\x22\"->none@"}},
      {"--remove of a record that fails to load",
       {"--remove", "menu.exe", "MENU.COM"},
       std::nullopt,
       "x7\r\nlost\r\n",
       {where + "remove level=unreadable->none comment=unreadable->none@"}},
      {"an --apply line whose after is null",
       {"--apply", "-"},
       R"({"program":"MENU.EXE","before":{"level":3,"comment":"old"},"after":null})"
       "\n"
       R"({"program":"MENU.COM","after":null})"
       "\n",
       "3\r\nold\r\n",
       {where + "apply level=3->none comment=\"old\"->none@"}},
      {"an orphan: no program",
       {"--remove", "--orphans"},
       std::nullopt,
       "3\r\nold\r\n",
       {"record=\"OLD.QTV\" program=\"\" directory=\"@\" by=remove level=1->none "
        "comment=\"gone\"->none@"}},
      {"a dry run", {"--remove", "-n", "MENU.*"}, std::nullopt, "3\r\nold\r\n", {}},
      {"no record to remove", {"--remove", "MENU.*"}, std::nullopt, std::nullopt, {}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(run_ / "MENU.QTV");
    if (c.stored) write_bytes(run_ / "MENU.QTV", *c.stored);
    // No program is named OLD, which makes this record an orphan. It is written again for each
    // case because the --orphans case removes it.
    write_bytes(run_ / "OLD.QTV", "1\r\ngone\r\n");
    mode_ = c.mode;
    input_ = c.input;
    // The command line is complete in mode_, so there are no further arguments.
    const std::optional<logged_run> run = set_logged({});
    if (!run) GTEST_SKIP() << skip_reason_;
    EXPECT_EQ(run->result.status, 0) << run->result.err;
    // The second word of the mode tells the cases apart: only -n and --orphans leave MENU.QTV in
    // place, and only --orphans removes OLD.QTV. With no record stored the file is absent anyway,
    // which agrees with the expectation of false.
    const bool orphans = c.mode[1] == "--orphans";
    EXPECT_EQ(fs::exists(run_ / "MENU.QTV"), c.mode[1] == "-n" || orphans)
        << "removed unless a dry run or not named";
    EXPECT_EQ(fs::exists(run_ / "OLD.QTV"), !orphans);
    std::vector<std::string> got;
    for (const syslog_datagram& m : run->messages) {
      EXPECT_EQ(m.facility, authpriv);
      EXPECT_EQ(m.severity, LOG_NOTICE);
      got.push_back(m.message);
    }
    std::vector<std::string> expected;
    // Taken by value, since the marks are replaced in place and the table is const.
    for (std::string message : c.messages) {
      message = "changed " + message;
      message.replace(message.find('@'), 1, directory_);
      message.replace(message.find('@'), 1, user_fields());
      expected.push_back(message);
    }
    // Comparing whole vectors checks the number of messages too, so a case with an empty list
    // demands silence.
    EXPECT_EQ(got, expected);
  }
}

// Asks for the stored values in two spellings: exactly, and as menu.exe with level 04 and no
// comment. The second counts as the same because 04 is level 4 and a comment not given is kept.
TEST_F(system_log, a_set_of_what_is_stored_writes_nothing_and_logs_nothing) {
  write_bytes(run_ / "MENU.QTV", "4\r\nsame\r\n");
  // Hidden as a save leaves it: a record that is not is given the mark (the test below).
  ::setxattr((run_ / "MENU.QTV").c_str(), "user.DOSATTRIB", "0x2", 4, 0);
  // Taken after the attribute is set, because setting it changes the file's ctime.
  struct stat before;
  ASSERT_EQ(::stat((run_ / "MENU.QTV").c_str(), &before), 0);
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"MENU.EXE", "4", "same"}, {"menu.exe", "04"}}) {
    SCOPED_TRACE(arguments[1]);
    const std::optional<logged_run> run = set_logged(arguments);
    if (!run) GTEST_SKIP() << skip_reason_;
    EXPECT_EQ(run->result.status, 0) << run->result.err;
    EXPECT_EQ(run->result.err, "");
    EXPECT_TRUE(run->messages.empty()) << run->messages.front().message;
    struct stat after;
    ASSERT_EQ(::stat((run_ / "MENU.QTV").c_str(), &after), 0);
    // Together these show that the file was not touched: a new file renamed into place would have
    // another inode, a rewrite in place would move mtime, and a change of attributes alone would
    // move ctime.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  }
}

// A copy made without extended attributes: the hidden mark given alone is one notice saying so,
// with the values as they were; the next run has nothing to log.
TEST_F(system_log, a_record_given_the_hidden_mark_alone_is_one_notice) {
  write_bytes(run_ / "MENU.QTV", "4\r\nsame\r\n");
  std::vector<std::string> messages;
  // Both runs ask for the same values and their messages are gathered in one list. Expecting a
  // single entry therefore also proves that one of the two runs was silent.
  for (int run_number = 0; run_number < 2; ++run_number) {
    const std::optional<logged_run> run = set_logged({"MENU.EXE", "4", "same"});
    if (!run) GTEST_SKIP() << skip_reason_;
    EXPECT_EQ(run->result.status, 0) << run->result.err;
    for (const syslog_datagram& d : run->messages) messages.push_back(d.message);
  }
  // Checked after the runs, since only their result shows whether this file system kept the
  // attribute. Without it there is no mark to expect a message about.
  if (!reliability::dos_attribute(run_ / "MENU.QTV"))
    GTEST_SKIP() << "no extended attributes here; not run";
  EXPECT_EQ(messages, std::vector<std::string>{"hidden record=\"MENU.QTV\" program=\"MENU.EXE\" "
                                               "directory=\"" +
                                               directory_ +
                                               "\" by=set level=4->4 comment=\"same\"->\"same\"" +
                                               user_fields()});
}

// Many records in one run: one message for each record that changed, under its own program;
// none for a record that held the values already, none at all in a dry run.
TEST_F(system_log, a_batch_logs_each_changed_record_once_and_a_dry_run_logs_nothing) {
  write_bytes(run_ / "MENU.COM", "MZ");  // shares MENU.QTV
  write_bytes(run_ / "MENU.QTV", "3\r\nold\r\n");
  write_bytes(run_ / "SAME.EXE", "MZ");
  write_bytes(run_ / "SAME.QTV", "7\r\nkept\r\n");
  // Without the mark, SAME.QTV would earn a "hidden" message of its own and the count below would
  // be wrong.
  hide_records(run_);  // as a save leaves them
  write_bytes(run_ / "NEW.BAT", "@echo");
  struct case_ {
    std::vector<std::string> mode;
    std::optional<std::string> input;
    std::vector<std::string> arguments;
  };
  // Of these rows MENU.COM goes from 3 to 7 and NEW.BAT gets its first record, while SAME.EXE
  // holds 7 and "kept" already. That makes two messages from three rows.
  const std::string rows =
      "program,level,comment\nMENU.COM,7,kept\nSAME.EXE,7,kept\nNEW.BAT,7,kept\n";
  // The dry runs come first because the cases share their files: the real run changes MENU.QTV,
  // and the dry runs check that it still holds the old bytes.
  const std::vector<case_> cases = {
      {{"--apply", "-", "--dry-run"}, rows, {}},
      {{"--set", "--dry-run", "--"}, std::nullopt, {"*", "7", "kept"}},
      {{"--apply", "-"}, rows, {}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.mode));
    mode_ = c.mode;
    input_ = c.input;
    const std::optional<logged_run> run = set_logged(c.arguments);
    if (!run) GTEST_SKIP() << skip_reason_;
    EXPECT_EQ(run->result.status, 0) << run->result.err;
    const bool dry_run = std::find(c.mode.begin(), c.mode.end(), "--dry-run") != c.mode.end();
    if (dry_run) {
      EXPECT_TRUE(run->messages.empty()) << run->messages.front().message;
      EXPECT_EQ(read_bytes(run_ / "MENU.QTV"), "3\r\nold\r\n");
      continue;
    }
    ASSERT_EQ(run->messages.size(), 2u);
    // The program named is the one from the row, MENU.COM, although MENU.EXE has the same record.
    // The messages follow the order of the rows.
    EXPECT_EQ(run->messages[0].message,
              "changed record=\"MENU.QTV\" program=\"MENU.COM\" directory=\"" + directory_ +
                  "\" by=apply level=3->7 comment=\"old\"->\"kept\"" + user_fields());
    EXPECT_EQ(run->messages[1].message,
              "changed record=\"NEW.QTV\" program=\"NEW.BAT\" directory=\"" + directory_ +
                  "\" by=apply level=none->7 comment=none->\"kept\"" + user_fields());
    for (const syslog_datagram& m : run->messages) EXPECT_EQ(m.pid, run->result.pid);
  }
}

// Makes the save fail, then checks that the same number appears as exit status and in the error
// field, that the old record is intact, and that the message still names the values that were
// wanted.
TEST_F(system_log, a_failed_save_is_an_error_with_its_number) {
  write_bytes(run_ / "MENU.QTV", "3\r\nold\r\n");
  // Read-only in the namespace alone: the run directory bound over itself.
  const std::optional<logged_run> run = set_logged({"MENU.EXE", "8", "refused"}, {}, [&] {
    // Two steps are needed because a plain bind ignores MS_RDONLY; only the remount applies it.
    // The parent's view stays writable, so the scratch directory can still be removed.
    if (::mount(run_.c_str(), run_.c_str(), nullptr, MS_BIND, nullptr) == 0)
      ::mount(nullptr, run_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
  });
  if (!run) GTEST_SKIP() << skip_reason_;
  EXPECT_EQ(run->result.status, 150) << run->result.err;
  EXPECT_EQ(read_bytes(run_ / "MENU.QTV"), "3\r\nold\r\n");
  ASSERT_EQ(run->messages.size(), 1u);
  const syslog_datagram& m = run->messages[0];
  EXPECT_EQ(m.facility, authpriv);
  EXPECT_EQ(m.severity, LOG_ERR);
  EXPECT_EQ(m.pid, run->result.pid);
  EXPECT_EQ(m.message,
            "not-saved error=150 place=\"creating MENU.QTV\" record=\"MENU.QTV\" "
            "program=\"MENU.EXE\" directory=\"" +
                directory_ + "\" by=set level=3->8 comment=\"old\"->\"refused\"" + user_fields());
}

// Holds a shared lock on the run directory for the whole run. The program is expected to wait,
// give up waiting and save all the same, with lock=waited-out in the message and two lines on
// stderr.
TEST_F(system_log, a_save_that_waited_out_the_lock_says_so_in_the_log_and_on_stderr) {
  write_bytes(run_ / "MENU.QTV", "3\r\nold\r\n");
  // Declared outside the lambda and left open there, so the lock lasts until the capture's child
  // exits. This copy in the parent stays -1.
  int holder = -1;
  const std::optional<logged_run> run = set_logged({"MENU.EXE", "2", "late"}, {}, [&] {
    holder = ::open(run_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::flock(holder, LOCK_SH);
  });
  if (!run) GTEST_SKIP() << skip_reason_;
  EXPECT_EQ(run->result.status, 0) << run->result.err;
  EXPECT_EQ(run->result.err,
            "quintavo: waiting for the run directory's lock: another process holds it\n"
            "quintavo: waited 2 s in all for locks other processes hold: going on without them\n");
  EXPECT_EQ(read_bytes(run_ / "MENU.QTV"), "2\r\nlate\r\n");
  ASSERT_EQ(run->messages.size(), 1u);
  EXPECT_EQ(run->messages[0].message,
            "changed record=\"MENU.QTV\" program=\"MENU.EXE\" directory=\"" + directory_ +
                "\" by=set lock=waited-out level=3->2 comment=\"old\"->\"late\"" + user_fields());
}

// The editor saves on every confirmation, and logs only what changes; it names its terminal.
TEST_F(system_log, the_editor_logs_only_a_change_with_its_terminal) {
  write_bytes(run_ / "MENU.QTV", "3\r\nsame\r\n");
  write_bytes(run_ / "TOOL.COM", "MZ");
  write_bytes(run_ / "TOOL.QTV", "3\r\nold\r\n");
  // The session script writes the editor's exit status here, so the appearance of the file tells
  // that the editor has ended.
  const fs::path status = root_ / "status";
  {
    // The inner scope closes the stream, so the script is complete on disk before the shell reads
    // it. It unsets SUDO_USER and SSH_CONNECTION, which the test's own environment might carry
    // into the message, and ends in a sleep so that the pane outlives the editor and can still be
    // captured.
    std::ofstream script(root_ / "session.sh");
    script << "cd " << shell_quote(run_.string()) << " || exit 1\n"
           << "env -u SUDO_USER -u SSH_CONNECTION OTHERRUN=" << shell_quote(run_.string()) << " "
           << shell_quote(QUINTAVO_BINARY) << "\n"
           << "echo $? > " << shell_quote(status.string()) << "\n"
           << "exec sleep 600\n";
  }
  const captured_log log = capture_system_log([&]() -> std::string {
    // Nothing further up in the capture's child catches an exception, so one that escaped would
    // end the child without a report. Its text becomes the report instead, and the comparison with
    // "ended 0" shows it.
    try {
      tmux_session pane("sh " + shell_quote((root_ / "session.sh").string()));
      // Each step waits for its text on the screen before the next key is sent, so no key reaches
      // a screen it was not meant for.
      if (!pane.wait_for("Filename : MENU.EXE")) return "MENU.EXE not shown:\n" + pane.capture();
      pane.press("Enter");
      pane.press("Enter");
      if (!pane.wait_for("-> Enter to Accept")) return "no prompt:\n" + pane.capture();
      pane.press("Enter");
      if (!pane.wait_for("Filename : TOOL.COM")) return "TOOL.COM not shown:\n" + pane.capture();
      // MENU.EXE was accepted as it stood, with Enter alone. Here 6 replaces level 3 and the
      // comment is left, so only this save may produce a message.
      pane.type("6");
      pane.press("Enter");
      pane.press("Enter");
      if (!pane.wait_for("-> Enter to Accept")) return "no prompt:\n" + pane.capture();
      pane.press("Enter");
      const auto ended = wait_for_file(status);
      return ended ? "ended " + *ended : "did not end:\n" + pane.capture();
    } catch (const std::exception& e) {
      return e.what();
    }
  });
  if (!log.why_not.empty()) GTEST_SKIP() << "no private mount namespace here: " << log.why_not;
  ASSERT_EQ(log.failure, "");
  // echo writes "0" and a newline, which gives this exact text. The other outcomes return a
  // description of the screen, which the failure then prints.
  ASSERT_EQ(log.report, "ended 0\n");
  EXPECT_EQ(read_bytes(run_ / "MENU.QTV"), "3\r\nsame\r\n");
  EXPECT_EQ(read_bytes(run_ / "TOOL.QTV"), "6\r\nold\r\n");
  // tmux's utempter logs through the same socket; only the editor's messages count.
  std::vector<syslog_datagram> ours;
  std::string all;
  // Keeps the raw text of every datagram for the failure message, whichever program sent it.
  for (const std::string& d : log.datagrams) {
    all += d + "\n";
    const std::optional<syslog_datagram> parsed = parse_datagram(d);
    ASSERT_TRUE(parsed) << d;
    if (parsed->ident == "quintavo") ours.push_back(*parsed);
  }
  ASSERT_EQ(ours.size(), 1u) << all;
  const syslog_datagram* m = &ours[0];
  EXPECT_EQ(m->facility, authpriv);
  EXPECT_EQ(m->severity, LOG_NOTICE);
  EXPECT_EQ(m->ident, "quintavo");
  // The number of the terminal is not known beforehand, so the expected text stops after
  // /dev/pts/. The comparison covers that prefix, and the last check looks for the closing quote.
  const std::string expected = "changed record=\"TOOL.QTV\" program=\"TOOL.COM\" directory=\"" +
                               directory_ + "\" by=editor level=3->6 comment=\"old\"->\"old\"" +
                               user_fields() + " tty=\"/dev/pts/";
  EXPECT_EQ(m->message.substr(0, expected.size()), expected) << m->message;
  EXPECT_EQ(m->message.back(), '"');
}

}  // namespace
}  // namespace quintavo::e2e

namespace quintavo::e2e {
namespace {

// A run that cannot lock or cannot log says so once, however many records it saves, and each
// change logged without a lock says lock=none.
TEST_F(system_log, a_run_without_a_lock_or_a_log_daemon_says_so_once) {
  write_bytes(run_ / "TOOL.EXE", "MZ");
  const std::string no_lock =
      "quintavo: the run directory's file system takes no lock: this run goes on without one\n";
  const std::string no_log = std::string(no_log_daemon_line);
  struct case_ {
    const char* what;
    std::vector<std::string> environment;
    bool without_log_socket;
    std::string err;
    std::string lock_field;  // in each message
  };
  // Each case saves two records but expects its complaint on stderr exactly once. The first two
  // refuse the lock with ENOLCK (37) and EBADF (9); the last takes the log socket away.
  const std::vector<case_> cases = {
      {"flock refused with ENOLCK",
       testing_support::with_shim_preloaded({"QUINTAVO_TEST_FLOCK_ERRNO=37"}), false, no_lock,
       " lock=none"},
      {"flock refused with EBADF, as NFS refuses a directory",
       testing_support::with_shim_preloaded({"QUINTAVO_TEST_FLOCK_ERRNO=9"}), false, no_lock,
       " lock=none"},
      {"no log daemon", {}, true, no_log, ""},
  };
  mode_ = {"--apply", "-"};
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    // The index of the case gives levels 3, 4 and 5. The cases share their records, and a level
    // used twice would change nothing and so log nothing.
    const int level = 3 + static_cast<int>(&c - cases.data());
    input_ = "program,level,comment\nMENU.EXE," + std::to_string(level) + ",a\nTOOL.EXE," +
             std::to_string(level) + ",b\n";
    const std::optional<logged_run> run = set_logged({}, c.environment, [&] {
      // Removes the name from the child's own /dev, so the program finds no socket to send to and
      // no messages are expected.
      if (c.without_log_socket) ::unlink("/dev/log");
    });
    if (!run) GTEST_SKIP() << skip_reason_;
    EXPECT_EQ(run->result.status, 0) << run->result.err;
    EXPECT_EQ(run->result.err, c.err);
    EXPECT_EQ(read_bytes(run_ / "TOOL.QTV"), std::to_string(level) + "\r\nb\r\n");
    ASSERT_EQ(run->messages.size(), c.without_log_socket ? 0u : 2u);
    // For a refused lock this looks for "by=apply lock=none level=", which fixes the place of the
    // field as well as its value. With no log daemon there are no messages to go through.
    for (const syslog_datagram& m : run->messages)
      EXPECT_NE(m.message.find("by=apply" + c.lock_field + " level="), std::string::npos)
          << m.message;
  }
}

// A signal that lands between the rename and the log waits for the log: the run ends by it,
// with its change logged.
TEST_F(system_log, a_run_ended_by_a_signal_after_a_save_has_logged_it) {
  write_bytes(run_ / "MENU.QTV", "3\r\nold\r\n");
  // The preloaded shim is given this path, and the thread below takes the content of the file as
  // the pid to signal.
  const fs::path marker = root_ / "renamed";
  // In the capture's child, beside the run: it ends with the child.
  const std::optional<logged_run> run = set_logged(
      {"MENU.EXE", "8", "kept"},
      testing_support::with_shim_preloaded({"QUINTAVO_TEST_AFTER_RENAME=" + marker.string()}), [&] {
        // Detached because the lambda has to return before the program is started. The thread
        // holds its own copy of the path, and waits for the file while the program runs.
        std::thread([marker] {
          const std::optional<std::string> pid = wait_for_file(marker);
          // An empty file is ruled out first, since stoi throws on it and an exception leaving a
          // thread ends the process.
          if (pid && !pid->empty()) ::kill(std::stoi(*pid), SIGTERM);
        }).detach();
      });
  if (!run) GTEST_SKIP() << skip_reason_;
  // -1 in place of an exit status marks the end by a signal; the saved bytes and the single
  // message show that the work was finished before it.
  EXPECT_EQ(run->result.status, -1) << "ended by the signal";
  EXPECT_EQ(read_bytes(run_ / "MENU.QTV"), "8\r\nkept\r\n");
  ASSERT_EQ(run->messages.size(), 1u);
  EXPECT_EQ(run->messages[0].message,
            "changed record=\"MENU.QTV\" program=\"MENU.EXE\" directory=\"" + directory_ +
                "\" by=set level=3->8 comment=\"old\"->\"kept\"" + user_fields());
}

}  // namespace
}  // namespace quintavo::e2e

namespace quintavo::e2e {
namespace {

// SUDO_USER is believed from root alone: any user can set it.
TEST_F(system_log, sudo_user_is_never_taken_from_a_caller_that_is_not_root) {
  // Switching to another user takes root, and the test also needs an account to switch to. Without
  // either there is nothing to check.
  as_ = ::getpwnam("nobody");
  if (::getuid() != 0 || as_ == nullptr) GTEST_SKIP() << "needs root and a user nobody; not run";
  // The other user must be able to pass through the scratch root; below, the run directory is
  // opened for writing and the record made writable for all.
  fs::permissions(root_, fs::perms(0755));
  // Once other_ names a binary, set() runs that one as the other user instead of the default.
  other_ = testing_support::editor_for_nobody(QUINTAVO_BINARY, root_, run_);
  if (!other_.why_not.empty()) GTEST_SKIP() << other_.why_not << "; not run";
  fs::permissions(run_, fs::perms::all);
  write_bytes(run_ / "MENU.QTV", "3\r\nold\r\n");
  fs::permissions(run_ / "MENU.QTV", fs::perms(0666));
  const std::string me = std::to_string(as_->pw_uid);
  // This is the pair that the first case of the first test accepts, with SUDO_UID naming the same
  // user as SUDO_USER. Only the caller differs, so a missing sudo_user field is due to that alone.
  const std::optional<logged_run> run =
      set_logged({"MENU.EXE", "4", "mine"}, {"SUDO_USER=" + name_of(0), "SUDO_UID=0"});
  if (!run) GTEST_SKIP() << skip_reason_;
  EXPECT_EQ(run->result.status, 0) << run->result.err;
  ASSERT_EQ(run->messages.size(), 1u);
  // The uid and name are those of the other user, while any login fields remain the test's own,
  // because changing uid does not change the login uid.
  EXPECT_EQ(run->messages[0].message,
            "changed record=\"MENU.QTV\" program=\"MENU.EXE\" directory=\"" + directory_ +
                "\" by=set level=3->4 comment=\"old\"->\"mine\"" + user_fields(as_->pw_uid));
}

}  // namespace
}  // namespace quintavo::e2e
