// SPDX-License-Identifier: GPL-3.0-or-later
// Every mode shows a record through one row view: on one run directory holding every kind of
// finding, --list, --check, the browse screen's rows and its problems filter, and the list
// --edit writes agree on each record, by the real binary and the real browse screen.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "browse/browse.h"
#include "editor/row_text.h"
#include "screen/kit.h"
#include "support/scratch.h"
#include "support/script_run.h"
#include "support/terminal_scripted.h"

namespace quintavo {
namespace {

namespace fs = std::filesystem;
using testing::mark_hidden;
using testing::write_file;
using testing::write_record;

// The record rows are read from row 3 to row rows - 3, so 22 gives rows 3 to 19. Those seventeen
// rows hold the fourteen programs without scrolling; a case added beyond that needs a taller
// terminal.
constexpr int rows = 22;

struct program_case {
  std::string program;
  std::string status;  // the row's column, in every mode
};

class row_agreement : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string run = dir_.path();
    const auto program = [&](const std::string& name) { write_file(run + "/" + name, "MZ"); };
    for (const char* name :
         {"OK.EXE", "PLAIN.EXE", "LEVEL.EXE", "BIG.EXE", "LOST.EXE", "LONG.EXE", "BAD.EXE",
          "DIR.EXE", "TWIN.EXE", "MENU.EXE", "MENU.COM", "ABSENT.EXE", "CUT.EXE", "EMPTY.EXE"})
      program(name);
    write_record(run + "/OK.QTV", "3\r\nfine\r\n");
    // Written with write_file where the other record files go through write_record, which makes
    // this the one case whose status depends on the hidden mark.
    write_file(run + "/PLAIN.QTV", "3\r\nnot hidden\r\n");
    // The highest level taken is 10, so 11 is the first one above the range.
    write_record(run + "/LEVEL.QTV", "11\r\nover\r\n");
    write_record(run + "/BIG.QTV", "3\r\nbig\r\n" + std::string(5000, 'x'));
    // The level line ends in a bare line feed with no carriage return before it, and that is what
    // costs the record its comment.
    write_record(run + "/LOST.QTV", "4\nlost\r\n");
    write_record(run + "/LONG.QTV", "5\r\n" + std::string(61, 'c') + "\r\n");
    write_record(run + "/BAD.QTV", "x7\r\n\r\n");
    // A directory under the record's name cannot be read as a file, so the row carries an error
    // number instead of a level.
    fs::create_directory(run + "/DIR.QTV");
    write_record(run + "/TWIN.QTV", "2\r\nupper\r\n");
    // The name differs from TWIN.QTV in case alone. The finding needs a file system that tells the
    // two apart; elsewhere this write would replace the first file.
    write_record(run + "/twin.qtv", "2\r\nlower\r\n");
    write_record(run + "/MENU.QTV", "2\r\nshared\r\n");  // a note only
    // This record stops in the middle of its comment and the next one has no bytes at all; both
    // count as cut short.
    write_record(run + "/CUT.QTV", "4\r\nke");
    write_record(run + "/EMPTY.QTV", "");
    // With a null buffer and size 0, getxattr returns the size of the value without reading it, or
    // -1 when the attribute is missing or not supported. It asks about a record from write_record,
    // so a positive size means the mark survives here.
    const bool kept = ::getxattr((run + "/OK.QTV").c_str(), "user.DOSATTRIB", nullptr, 0) > 0;
    cases_ = {
        {"OK.EXE", "ok"},
        // Where the file system keeps no mark, nothing can be said of it.
        {"PLAIN.EXE", kept ? "not hidden" : "ok"},
        {"LEVEL.EXE", "invalid"},
        {"BIG.EXE", "too large"},
        {"LOST.EXE", "comment lost"},
        {"LONG.EXE", "long comment"},
        {"BAD.EXE", "error 106"},
        {"DIR.EXE", "error 005"},
        {"TWIN.EXE", "case twins"},
        {"MENU.EXE", "ok"},
        {"MENU.COM", "ok"},
        {"ABSENT.EXE", "absent"},
        {"CUT.EXE", "cut short"},
        {"EMPTY.EXE", "cut short"},
    };
  }

  // An absent record is no problem, since a program may simply have none. Of the fourteen cases
  // ten are problems, or nine where PLAIN.EXE reads as ok.
  static bool problem(const std::string& status) { return status != "ok" && status != "absent"; }
  std::set<std::string> problems() const {
    std::set<std::string> names;
    for (const program_case& c : cases_)
      if (problem(c.status)) names.insert(c.program);
    return names;
  }
  std::map<std::string, std::string> expected() const {
    std::map<std::string, std::string> statuses;
    for (const program_case& c : cases_) statuses[c.program] = c.status;
    return statuses;
  }
  // The directory option is added after the caller's arguments, so they must not contain "--",
  // which would turn "-C" and the path into operands.
  e2e::script_result run(const std::vector<std::string>& arguments,
                         std::vector<std::string> environment = {}) const {
    e2e::script_options options;
    options.environment = std::move(environment);
    options.environment.push_back("LANG=C.UTF-8");
    std::vector<std::string> all = arguments;
    all.insert(all.end(), {"-C", dir_.path()});
    return e2e::run_quintavo(all, options);
  }

  testing::scratch_dir dir_;
  // Holds the editor script and the copy it makes, so that neither appears in the run directory
  // being compared.
  testing::scratch_dir elsewhere_;
  std::vector<program_case> cases_;
};

// The status column of CSV rows whose fields hold no comma or quote but in the comment.
std::map<std::string, std::string> csv_statuses(const std::string& csv) {
  std::map<std::string, std::string> statuses;
  std::string problem;
  const auto parsed = e2e::parse_csv(csv, problem);
  // The error comes back as a map entry that no expected map contains, so the comparison fails and
  // prints the reason.
  if (!parsed) return {{"(not CSV)", problem}};
  // Row 0 is the header. Field 0 is the program and field 4 the status.
  for (std::size_t i = 1; i < parsed->size(); ++i) statuses[(*parsed)[i][0]] = (*parsed)[i][4];
  return statuses;
}

TEST_F(row_agreement, list_check_edit_and_the_browse_screen_say_the_same_of_every_record) {
  const e2e::script_result list = run({"--list", "--format=json"});
  std::map<std::string, std::string> listed;
  for (const auto& row : nlohmann::json::parse(list.out))
    listed[row.at("program").get<std::string>()] = row.at("status").get<std::string>();
  EXPECT_EQ(listed, expected()) << list.out;

  const e2e::script_result check = run({"--check", "--format=json"});
  EXPECT_EQ(check.status, 1) << check.err;
  std::set<std::string> found;
  for (const auto& f : nlohmann::json::parse(check.out))
    if (f.at("problem").get<bool>()) found.insert(f.at("program").get<std::string>());
  EXPECT_EQ(found, problems()) << check.out;

  // The list --edit hands the user's editor, seen by an editor that keeps a copy and changes
  // nothing.
  const std::string seen = elsewhere_.path() + "/seen.csv";
  const std::string script = elsewhere_.path() + "/look.sh";
  // The empty loop leaves the last argument in "last", so the copy works whatever options precede
  // the file name.
  write_file(script, "#!/bin/sh\nfor last; do :; done\ncp \"$last\" '" + seen + "'\n");
  fs::permissions(script, fs::perms::owner_all);
  const e2e::script_result edit =
      run({"--edit"}, {"EDITOR=" + script, "TMPDIR=" + elsewhere_.path()});
  EXPECT_EQ(edit.status, 0) << edit.err;
  EXPECT_EQ(csv_statuses(testing::read_file(seen)), expected());

  // The browse screen: each row's Record column, then the problems filter.
  scripted_terminal term(rows, true);
  kit k(term);
  std::map<std::string, std::string> shown;
  std::set<std::string> filtered;
  int stage = 0;
  // Each stage reads the screen before it queues keys, because those keys change what is shown.
  // Stage 0 reads all rows and sets the filter, stage 1 reads the filtered rows and leaves, and
  // later calls only press q so that the browse can end.
  term.on_empty = [&](scripted_terminal& t) {
    const screen& s = *t.shown();
    if (stage == 0) {
      for (int row = 3; row <= rows - 3; ++row) {
        std::string name = row_text(s, row, 4, 20);
        // For a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
        // string is erased and the row is skipped below.
        name.erase(name.find_last_not_of(' ') + 1);
        std::string status = row_text(s, row, 67, 79);
        status.erase(status.find_last_not_of(' ') + 1);
        if (!name.empty()) shown[name] = status;
      }
      t.push_key('\\');
      t.push_keys("problems");
      t.push_key(key::enter);
    } else if (stage == 1) {
      for (int row = 3; row <= rows - 3; ++row) {
        std::string name = row_text(s, row, 4, 20);
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty()) filtered.insert(name);
      }
      t.push_key(key::esc);
      t.push_key('q');
    } else {
      t.push_key('q');
    }
    ++stage;
  };
  const testing::working_directory_guard back;
  run_browse(k, {dir_.path(), program_masks()});
  EXPECT_EQ(shown, expected());
  EXPECT_EQ(filtered, problems());
}

}  // namespace
}  // namespace quintavo
