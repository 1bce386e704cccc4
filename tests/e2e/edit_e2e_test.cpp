// SPDX-License-Identifier: GPL-3.0-or-later
// The list in the user's own editor through the real binary: EDITOR is a script that edits the
// file as a person would (or breaks it, leaves it, fails, or lets another process save first),
// and the records, the output and the private file are checked afterwards.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/editor_pty.h"
#include "support/other_user.h"
#include "support/scratch_root.h"
#include "support/script_run.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using reliability::editor_pty;
using reliability::launch_options;

constexpr const char* one_record = "5\r\nfirst\r\n";

// `text` with its first `mark` replaced by `value`.
std::string replaced(std::string text, std::string_view mark, const std::string& value) {
  if (const auto at = text.find(mark); at != std::string::npos)
    text.replace(at, mark.size(), value);
  return text;
}
constexpr const char* three_record = "2\r\nthird\r\n";

class edit_e2e : public scratch_root<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_scratch_root("qedit", false));
    // A place whose name the shell would take apart, were the path ever put into the command.
    temp_ = root_ / "private $HOME; x";
    fs::create_directory(temp_);
    write_bytes(run_ / "ONE.EXE", "MZ");
    write_bytes(run_ / "ONE.QTV", one_record);
    write_bytes(run_ / "TWO.COM", "MZ");  // no record
    write_bytes(run_ / "THREE.BAT", "@echo");
    write_bytes(run_ / "THREE.QTV", three_record);
    // As saves leave them: a record without its mark would be mended by any row that keeps it.
    hide_records(run_);
  }
  void TearDown() override { remove_scratch_root(); }

  // An editor: a script that notes the file it was given (its last argument) and its mode, then
  // runs `body`.
  std::string editor(const std::string& name, const std::string& body) {
    const fs::path script = root_ / name;
    write_bytes(script, "#!/bin/sh\nfor last; do :; done\nprintf '%s' \"$last\" > '" +
                            (root_ / "path").string() + "'\nstat -c %a \"$last\" > '" +
                            (root_ / "mode").string() + "'\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  }
  std::string edited_path() { return read_bytes(root_ / "path").value_or("(no editor ran)"); }
  std::string edited_mode() { return read_bytes(root_ / "mode").value_or("(no editor ran)"); }

  std::vector<std::string> environment(const std::string& editor_command) const {
    return {"EDITOR=" + editor_command, "TMPDIR=" + temp_.string(), "LANG=C.UTF-8",
            "OTHERRUN=" + (root_ / "elsewhere").string()};
  }
  script_result edit(const std::string& editor_command,
                     std::vector<std::string> more_environment = {}, script_options options = {}) {
    options.environment = environment(editor_command);
    options.environment.insert(options.environment.end(), more_environment.begin(),
                               more_environment.end());
    return run_quintavo({"--edit", "-C", run_.string()}, options);
  }
  launch_options on_terminal(const std::string& editor_command) const {
    launch_options o;
    o.run_directory = (root_ / "elsewhere").string();
    o.start_directory = root_.string();
    o.environment = environment(editor_command);
    o.arguments = {"--edit", "-C", run_.string()};
    return o;
  }
  std::string record(const std::string& name) { return read_bytes(run_ / name).value_or("(none)"); }
  std::string set_command(const std::string& program, const std::string& level,
                          const std::string& comment) const {
    return std::string("'") + QUINTAVO_BINARY + "' --set -C '" + run_.string() + "' " + program +
           " " + level + " '" + comment + "' >/dev/null";
  }

  fs::path temp_;
};

// What the file holds at first: the CSV --list writes.
TEST_F(edit_e2e, the_file_is_the_list_as_csv_private_to_the_user) {
  const auto result = edit(editor("look.sh", "cp \"$1\" '" + (root_ / "seen").string() + "'"));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_bytes(root_ / "seen").value_or("(none)"),
            "program,level,comment,record,status\n"
            "ONE.EXE,5,first,ONE.QTV,ok\n"
            "TWO.COM,,,,absent\n"
            "THREE.BAT,2,third,THREE.QTV,ok\n");
  EXPECT_EQ(edited_mode(), "600\n");
  // In a directory of its own, which only the user may enter, named so that an editor sees CSV.
  const fs::path edited = edited_path();
  EXPECT_EQ(edited.parent_path().parent_path(), temp_);
  EXPECT_EQ(edited.extension(), ".csv");
  EXPECT_TRUE(fs::is_empty(temp_)) << "the private directory stayed";
}

TEST_F(edit_e2e, the_editor_ends_and_the_edit_is_saved_or_left) {
  struct case_ {
    const char* what;
    const char* body;
    int status;
    const char* out;
    const char* err;  // PATH: the edited file's path
    const char* one;  // ONE.QTV afterwards
    bool kept;        // the edited file stays
  };
  const case_ cases[] = {
      {"a level edited", "sed -i 's/^ONE.EXE,5,/ONE.EXE,7,/' \"$1\"", 0,
       "ONE.EXE ONE.QTV: level 5 -> 7\n", "", "7\r\nfirst\r\n", false},
      {"a record made and a comment edited",
       "sed -i -e 's/^TWO.COM,,/TWO.COM,3,/' -e 's/,third,/,\"third, now\",/' \"$1\"", 0,
       "TWO.COM TWO.QTV: level none -> 3, comment none -> \"\"\n"
       "THREE.BAT THREE.QTV: comment \"third\" -> \"third, now\"\n",
       "", one_record, false},
      {"a row moved and a column dropped: nothing changes",
       "printf 'level,program\\n2,THREE.BAT\\n5,ONE.EXE\\n' > \"$1\"", 0, "",
       "quintavo: nothing changed: nothing written\n", one_record, false},
      {"left as it was", "true", 0, "", "quintavo: no changes: nothing written\n", one_record,
       false},
      {"failed with the file as it was", "exit 3", 1, "",
       "quintavo: the editor (EDITOR) failed (exit status 3): nothing saved\n", one_record, false},
      {"failed after an edit", "sed -i 's/^ONE.EXE,5,/ONE.EXE,7,/' \"$1\"; exit 1", 1, "",
       "quintavo: the editor (EDITOR) failed (exit status 1): nothing saved\n"
       "quintavo: the edit is kept in PATH: nothing saved\n",
       one_record, true},
      {"its shell killed after an edit",
       "sed -i 's/^ONE.EXE,5,/ONE.EXE,7,/' \"$1\"; kill -KILL $PPID", 1, "",
       "quintavo: the editor (EDITOR) was ended by signal 9: nothing saved\n"
       "quintavo: the edit is kept in PATH: nothing saved\n",
       one_record, true},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(root_ / "path");
    write_bytes(run_ / "ONE.QTV", one_record);
    const std::string command = editor("ed.sh", c.body);
    const auto result = edit(command);
    const std::string path = edited_path();
    const std::string err = replaced(replaced(c.err, "EDITOR", command), "PATH", path);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(record("ONE.QTV"), c.one);
    EXPECT_EQ(fs::exists(path), c.kept) << path;
    if (c.kept) {
      EXPECT_NE(read_bytes(path).value_or("").find("ONE.EXE,7,"), std::string::npos);
      // Its maker has ended, but a kept edit is no leftover of a killed save: the next --edit
      // leaves it.
      EXPECT_EQ(edit(editor("leave.sh", "true")).status, 0);
      EXPECT_TRUE(fs::exists(path)) << "the next --edit removed the kept edit";
      fs::remove_all(fs::path(path).parent_path());
    }
    EXPECT_TRUE(fs::is_empty(temp_));
  }
}

// A reader of the diff lines that goes away half-way (as `head -1`): the saves stop in order,
// never by SIGPIPE; the records saved are named, exactly those are on disk, and the edit kept.
TEST_F(edit_e2e, a_closed_output_stops_the_saves_in_order) {
  for (int i = 0; i < 200; ++i) {
    write_bytes(run_ / ("P" + std::to_string(i) + ".EXE"), "MZ");
    write_bytes(run_ / ("P" + std::to_string(i) + ".QTV"), "5\r\nold\r\n");
  }
  hide_records(run_);
  script_options closed_pipe;
  closed_pipe.output_lines = 1;
  const auto result =
      edit(editor("all.sh", "sed -i 's/^\\(P[0-9]*\\.EXE\\),5,/\\1,6,/' \"$1\""), {}, closed_pipe);
  EXPECT_EQ(result.signal, 0) << "ended by a signal";
  EXPECT_EQ(result.status, 162) << result.err;
  const std::string failed =
      "quintavo: the output failed: writing the diff: Broken pipe; no record saved after it\n"
      "quintavo: already saved: ";
  ASSERT_EQ(result.err.rfind(failed, 0), 0u) << result.err;
  const std::string rest = result.err.substr(failed.size());
  const std::string saved = rest.substr(0, rest.find('\n'));
  std::set<std::string> named;
  std::istringstream list(saved);
  for (std::string record; std::getline(list, record, ',');)
    named.insert(record.substr(record.starts_with(" ") ? 1 : 0));
  EXPECT_FALSE(named.empty());
  EXPECT_LT(named.size(), 200u) << "the saves went on after the output failed";
  std::set<std::string> changed;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "P" + std::to_string(i) + ".QTV";
    if (record(name) == "6\r\nold\r\n") changed.insert(name);
  }
  EXPECT_EQ(changed, named);
  const std::string path = edited_path();
  EXPECT_NE(rest.find("the edit is kept in " + path), std::string::npos) << rest;
  EXPECT_TRUE(fs::exists(path));
}

// A record that holds a row's values in bytes of its own (05) but lost its hidden mark, as a
// copy without extended attributes leaves it: the edit mends the mark as --apply does, bytes kept.
TEST_F(edit_e2e, a_record_without_its_mark_is_given_it_as_apply_gives_it) {
  fs::remove(run_ / "ONE.QTV");
  write_bytes(run_ / "ONE.QTV", "05\r\nfirst\r\n");
  if (::getxattr((run_ / "ONE.QTV").c_str(), "user.DOSATTRIB", nullptr, 0) < 0 && errno == ENOTSUP)
    GTEST_SKIP() << "no extended attributes on this file system; not run";
  const auto result = edit(editor("ed.sh", "sed -i 's/^THREE.BAT,2,/THREE.BAT,4,/' \"$1\""));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out,
            "ONE.EXE ONE.QTV: hidden, level 5 and comment \"first\" as they were\n"
            "THREE.BAT THREE.QTV: level 2 -> 4\n");
  EXPECT_EQ(record("ONE.QTV"), "05\r\nfirst\r\n");
  script_options options;
  options.environment = {"LANG=C.UTF-8"};
  const auto checked = run_quintavo({"--check", "-C", run_.string()}, options);
  EXPECT_EQ(checked.status, 0) << checked.out;
}

// The file is checked as --apply checks one, so a JSON line whose after is null removes the
// record here too, never a rewrite of it said as saved.
TEST_F(edit_e2e, a_json_line_turned_to_none_removes_the_record_as_apply_does) {
  const auto result =
      edit(editor("ed.sh", "printf '%s\\n' '{\"program\":\"ONE.EXE\",\"after\":null}' > \"$1\""));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "ONE.EXE ONE.QTV: level 5 -> none, comment \"first\" -> none\n");
  EXPECT_EQ(record("ONE.QTV"), "(none)");
  EXPECT_EQ(record("THREE.QTV"), three_record);
}

// A line --remove --orphans wrote, pasted into the list: the record it names goes, as --apply
// removes it, while no program file uses it.
TEST_F(edit_e2e, a_line_without_a_program_removes_the_orphan_it_names) {
  write_bytes(run_ / "OLD.QTV", "1\r\ngone\r\n");
  const std::string line =
      R"({"program":null,"record":"OLD.QTV","before":{"level":1,"comment":"gone"},"after":null})";
  const auto result = edit(editor("ed.sh", "printf '%s\\n' '" + line + "' > \"$1\""));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "- OLD.QTV: level 1 -> none, comment \"gone\" -> none\n");
  EXPECT_EQ(record("OLD.QTV"), "(none)");
  EXPECT_EQ(record("ONE.QTV"), one_record);
}

// The command is the shell's to read, the file one word after it; VISUAL comes before EDITOR.
TEST_F(edit_e2e, the_editor_is_visual_else_editor_with_its_own_words) {
  const std::string words = (root_ / "words").string();
  const std::string script = editor("words.sh", "printf '%s|' \"$@\" > '" + words + "'");
  const auto result = edit("/bin/false", {"VISUAL=" + script + " -nw"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_bytes(words).value_or("(none)"), "-nw|" + edited_path() + "|");
  EXPECT_EQ(fs::path(edited_path()).parent_path().parent_path(), temp_);
}

// Another process saves between the read and the save: its record is not saved over, nor
// removed, and the words say which of the two was left undone, as --apply's do.
TEST_F(edit_e2e, a_record_changed_meanwhile_is_named_and_not_saved_over) {
  const char* edit_two =
      "sed -i -e 's/^ONE.EXE,5,/ONE.EXE,7,/' -e 's/^THREE.BAT,2,/THREE.BAT,4,/' \"$1\"";
  struct case_ {
    const char* what;
    const char* other;  // the program another process saves, with level 9 and "other"
    std::string edit;   // what the user does to the file
    int status;
    const char* out;
    const char* err;  // PATH: the edited file's path
    const char* one;
    const char* three;
  };
  const case_ cases[] = {
      {"the edited record", "ONE.EXE", edit_two, 1, "THREE.BAT THREE.QTV: level 2 -> 4\n",
       "quintavo: ONE.QTV changed since it was read: not saved\n"
       "quintavo: the edit is kept in PATH: 1 of 2 changed rows saved, 1 not\n",
       "9\r\nother\r\n", "4\r\nthird\r\n"},
      {"a record the edit leaves", "TWO.COM", edit_two, 0,
       "ONE.EXE ONE.QTV: level 5 -> 7\nTHREE.BAT THREE.QTV: level 2 -> 4\n", "", "7\r\nfirst\r\n",
       "4\r\nthird\r\n"},
      {"a record the edit removes", "ONE.EXE",
       "printf '%s\\n' '{\"program\":\"ONE.EXE\",\"after\":null}' > \"$1\"", 1, "",
       "quintavo: ONE.QTV changed since it was read: not removed\n"
       "quintavo: the edit is kept in PATH: nothing saved\n",
       "9\r\nother\r\n", three_record},
      {"a record made since the read found none", "TWO.COM",
       "sed -i 's/^TWO.COM,,,/TWO.COM,3,x,/' \"$1\"", 1, "",
       "quintavo: TWO.QTV changed since it was read: not saved\n"
       "quintavo: the edit is kept in PATH: nothing saved\n",
       one_record, three_record},
      {"a record removed since it was read", "TWO.COM",
       std::string("'") + QUINTAVO_BINARY + "' --remove -C '" + run_.string() +
           "' ONE.EXE >/dev/null\nsed -i 's/^ONE.EXE,5,/ONE.EXE,7,/' \"$1\"",
       1, "",
       "quintavo: ONE.QTV changed since it was read: not saved\n"
       "quintavo: the edit is kept in PATH: nothing saved\n",
       "(none)", three_record},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(run_ / "ONE.QTV", one_record);
    write_bytes(run_ / "THREE.QTV", three_record);
    fs::remove(run_ / "TWO.QTV");
    const auto result = edit(editor("ed.sh", set_command(c.other, "9", "other") + "\n" + c.edit));
    const std::string path = edited_path();
    const std::string err = replaced(c.err, "PATH", path);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, err);
    EXPECT_EQ(record("ONE.QTV"), c.one);
    EXPECT_EQ(record("THREE.QTV"), c.three);
    EXPECT_EQ(fs::exists(path), c.status != 0);
    fs::remove_all(fs::path(path).parent_path());
  }
}

// A bad row is named and the question asked on the terminal; the answer decides.
TEST_F(edit_e2e, a_bad_row_asks_what_now_and_is_edited_again_or_kept) {
  struct case_ {
    const char* what;
    std::vector<const char*> answers;  // one for each time the question is asked
    const char* status;
    const char* one;
    bool kept;
  };
  const case_ cases[] = {
      {"edited again and mended", {"e\r"}, "exit 0", "6\r\nfirst\r\n", false},
      {"an answer not offered, then exit", {"q\r", "x\r"}, "exit 2", one_record, true},
  };
  const std::string once = (root_ / "broken").string();
  // The first time a level of 55, which no record takes; the second time a level of 6.
  const std::string command = editor(
      "ed.sh", "if [ -e '" + once + "' ]; then sed -i 's/^ONE.EXE,55,/ONE.EXE,6,/' \"$1\"; else " +
                   "sed -i 's/^ONE.EXE,5,/ONE.EXE,55,/' \"$1\"; touch '" + once + "'; fi");
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(once);
    write_bytes(run_ / "ONE.QTV", one_record);
    editor_pty run(on_terminal(command));
    for (const char* answer : c.answers) {
      ASSERT_TRUE(run.wait_for("What now? (e)dit again, e(x)it without saving")) << run.output();
      run.type(answer);
      run.pump_for(100ms);
    }
    const auto status = run.wait();
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(reliability::describe_status(*status), c.status) << run.output();
    const std::string path = edited_path();
    EXPECT_NE(run.output().find(path + ":2: ONE.EXE: "), std::string::npos) << run.output();
    EXPECT_EQ(record("ONE.QTV"), c.one);
    EXPECT_EQ(fs::exists(path), c.kept);
    if (c.kept) {
      EXPECT_NE(run.output().find("the edit is kept in " + path), std::string::npos);
      EXPECT_NE(read_bytes(path).value_or("").find("ONE.EXE,55,"), std::string::npos);
      fs::remove_all(fs::path(path).parent_path());
    }
  }
}

// A signal while the editor runs: TERM and HUP end the run and take the file away; INT is the
// editor's key, as under system(3), and the run goes on.
TEST_F(edit_e2e, a_signal_during_the_editor_removes_the_file_or_leaves_it_to_the_editor) {
  struct case_ {
    int signal_number;
    const char* status;
    bool saved;
  };
  const case_ cases[] = {
      {SIGTERM, "signal 15", false}, {SIGHUP, "signal 1", false}, {SIGINT, "exit 0", true}};
  const fs::path ready = root_ / "ready";
  const fs::path go = root_ / "go";
  const std::string command =
      editor("ed.sh", "touch '" + ready.string() + "'\nfor i in $(seq 400); do [ -e '" +
                          go.string() + "' ] && break; sleep 0.05; done\n" +
                          "sed -i 's/^ONE.EXE,5,/ONE.EXE,7,/' \"$1\"");
  for (const case_& c : cases) {
    SCOPED_TRACE(c.signal_number);
    fs::remove(ready);
    fs::remove(go);
    write_bytes(run_ / "ONE.QTV", one_record);
    editor_pty run(on_terminal(command));
    for (int i = 0; i < 400 && !fs::exists(ready); ++i) run.pump_for(50ms);
    ASSERT_TRUE(fs::exists(ready)) << run.output();
    const std::string path = edited_path();
    ASSERT_TRUE(fs::exists(path));
    ASSERT_EQ(::kill(run.pid(), c.signal_number), 0);
    if (!c.saved) {
      // Ended before the editor is: the file is gone already.
      const auto ended = run.wait(5s);
      ASSERT_TRUE(ended) << "still running";
      EXPECT_FALSE(fs::exists(path));
    }
    write_bytes(go, "");
    const auto status = run.wait();
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(reliability::describe_status(*status), c.status) << run.output();
    EXPECT_EQ(record("ONE.QTV"), c.saved ? "7\r\nfirst\r\n" : one_record);
    // An editor left running after the run ended finds its file gone.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(temp_));
  }
}

// What the editor leaves where the file was is read back only as a regular file of the user's
// own, with one link, that no one else may write; an editor that saves by writing a new file and
// renaming it over the old one is read as any other.
TEST_F(edit_e2e, the_file_read_back_is_a_regular_file_of_the_users_own) {
  const std::string edited = "sed 's/^ONE.EXE,5,/ONE.EXE,7,/' \"$1\" > \"$1.new\"";
  struct case_ {
    const char* what;
    std::string body;
    int status;
    const char* why;  // in "Runtime error 005 at reading PATH (WHY)"; empty: saved
  };
  std::vector<case_> cases = {
      {"saved by a rename", edited + " && mv \"$1.new\" \"$1\"", 0, ""},
      {"a symbolic link", edited + " && ln -sf \"$1.new\" \"$1\"", 5, "a symbolic link"},
      {"a FIFO, which is never waited on", "rm \"$1\"; mkfifo \"$1\"", 5, "not a regular file"},
      {"a second link", edited + " && mv \"$1.new\" \"$1\" && ln \"$1\" \"$1.link\"", 5,
       "a file with more than one link"},
      {"writable by its group", edited + " && mv \"$1.new\" \"$1\" && chmod g+w \"$1\"", 5,
       "a file others may write"},
  };
  if (::geteuid() == 0)
    cases.push_back({"another user's", edited + " && mv \"$1.new\" \"$1\" && chown nobody \"$1\"",
                     5, "a file of another user"});
  if (std::system("command -v vim >/dev/null 2>&1") == 0)
    cases.push_back({"vim set to save by rename", "", 0, ""});
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(run_ / "ONE.QTV", one_record);
    const std::string command =
        c.body.empty() ? "vim -u NONE -i NONE -N -es -c 'set nobackup writebackup backupcopy=no' "
                         "-c '%s/^ONE.EXE,5,/ONE.EXE,7,/' -c wq"
                       : editor("ed.sh", c.body);
    const auto result = edit(command);
    const std::string path = c.body.empty() ? "" : edited_path();
    EXPECT_EQ(result.status, c.status) << result.err;
    if (c.status == 0) {
      EXPECT_EQ(result.out, "ONE.EXE ONE.QTV: level 5 -> 7\n");
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(record("ONE.QTV"), "7\r\nfirst\r\n");
    } else {
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "quintavo: Runtime error 005 at reading " + path + " (" + c.why +
                                ")\nquintavo: the edit is kept in " + path + ": nothing saved\n");
      EXPECT_EQ(record("ONE.QTV"), one_record);
      if (!path.empty()) fs::remove_all(fs::path(path).parent_path());
    }
    EXPECT_TRUE(fs::is_empty(temp_));
  }
}

// TMPDIR a directory anyone may write, without the sticky bit: while the user's editor runs,
// another user tries to put a file of theirs in the edit's place, then moves the private
// directory aside and puts one of theirs under its name holding their CSV, a link to it or a
// FIFO. Nothing of theirs is applied, and nothing waits on their FIFO.
TEST_F(edit_e2e, another_user_cannot_put_their_file_in_the_edits_place) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user; not run";
  fs::permissions(root_, fs::perms(0755));
  fs::permissions(temp_, fs::perms(0777));
  const testing_support::other_user_editor nobody =
      testing_support::editor_for_nobody(QUINTAVO_BINARY, root_, temp_);
  if (!nobody.why_not.empty()) GTEST_SKIP() << nobody.why_not;
  const fs::path theirs = temp_ / "theirs.csv";
  write_bytes(theirs, "program,level\nONE.EXE,10\nTHREE.BAT,10\n");
  ASSERT_EQ(::chown(theirs.c_str(), nobody.user, nobody.group), 0);
  struct case_ {
    const char* what;
    std::string plant;  // run as nobody in the swapped-in directory D, the edit's name F
  };
  const case_ cases[] = {
      {"their CSV", "cp '" + theirs.string() + "' \"$D/$F\""},
      {"a link to their CSV", "ln -s '" + theirs.string() + "' \"$D/$F\""},
      {"a FIFO", "mkfifo \"$D/$F\""},
  };
  const fs::path ready = root_ / "ready";
  const fs::path go = root_ / "go";
  const std::string command =
      editor("ed.sh", "touch '" + ready.string() + "'\nfor i in $(seq 400); do [ -e '" +
                          go.string() + "' ] && break; sleep 0.05; done");
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(ready);
    fs::remove(go);
    script_result result;
    std::thread run([&] { result = edit(command); });
    for (int i = 0; i < 400 && !fs::exists(ready); ++i) std::this_thread::sleep_for(25ms);
    const fs::path path = edited_path();
    const std::string attack = "D='" + path.parent_path().string() + "'; F='" +
                               path.filename().string() + "'; if mv '" + theirs.string() +
                               "' \"$D/$F\" 2>/dev/null; then echo replaced; fi; "
                               "mv \"$D\" \"$D.aside\" && mkdir \"$D\" && " +
                               c.plant + " && echo swapped";
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody.group) != 0 || ::setuid(nobody.user) != 0)
        ::_exit(3);
      ::execl("/bin/sh", "sh", "-c", (attack + " > '" + (temp_ / "attack").string() + "'").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    write_bytes(go, "");
    run.join();
    EXPECT_EQ(read_bytes(temp_ / "attack").value_or(""), "swapped\n")
        << "the attack did not go as planned";
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "quintavo: no changes: nothing written\n");
    EXPECT_EQ(record("ONE.QTV"), one_record);
    EXPECT_EQ(record("THREE.QTV"), three_record);
    // Ours, moved aside, is left empty; theirs is theirs.
    EXPECT_TRUE(fs::is_empty(path.parent_path().string() + ".aside"));
    fs::remove_all(path.parent_path());
    fs::remove_all(path.parent_path().string() + ".aside");
    ASSERT_EQ(::chown(theirs.c_str(), nobody.user, nobody.group), 0);
  }
}

}  // namespace
}  // namespace quintavo::e2e
