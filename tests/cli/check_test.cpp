// SPDX-License-Identifier: GPL-3.0-or-later
// The check over a run directory holding each finding once, over a sound one, and over one
// with notes alone; as another user than root, so that a record closed to it cannot be read.
#include "cli/check.h"

#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/messages.h"
#include "support/scratch.h"

namespace quintavo {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// A last line in bare LF can earn this finding together with the cut-short one, as the bytes
// "3\nlf" do in the last test; the cut-short line then comes first.
const std::string comment_lost =
    "the level line ends in LF, not CR LF: the comment after it is lost";

// A run directory under /tmp that user nobody can reach, removed afterwards.
class open_scratch {
 public:
  // mkdtemp fills in the X's inside `pattern` itself, so the string holds the real path
  // afterwards. It makes the directory with mode 0700, which would keep user nobody out, hence the
  // chmod to 0755. On failure the constructor throws, and no destructor runs for a directory that
  // was never made.
  open_scratch() {
    std::string pattern = "/tmp/quintavo-check-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    ::chmod(pattern.c_str(), 0755);
    path_ = pattern;
  }
  // The error_code overload reports a failed removal instead of throwing it, since an exception
  // leaving a destructor would end the whole test program.
  ~open_scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // Each object owns its directory: a copy would remove it a second time, or while the first is
  // still in use.
  open_scratch(const open_scratch&) = delete;
  open_scratch& operator=(const open_scratch&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The chmod sets 0644 whatever the umask is, so that the child running as nobody can read the
// file. The result of mark_hidden is dropped because a file system may not keep the attribute;
// tests that depend on it ask keeps_attributes first.
void write(const std::string& path, std::string_view bytes, bool hidden) {
  write_file(path, bytes);
  ::chmod(path.c_str(), 0644);
  if (hidden) (void)testing::mark_hidden(path);
}

// Whether files in `directory` can carry user.DOSATTRIB.
bool keeps_attributes(const std::string& directory) {
  // Tries the marking on a real file and removes it again, so the probe is gone before a check
  // walks the directory.
  const std::string probe = directory + "/probe";
  write_file(probe, "");
  const bool kept = testing::mark_hidden(probe);
  ::unlink(probe.c_str());
  return kept;
}

// The status stays -1 when the child did not exit by itself, for instance when a signal killed it,
// so a crash cannot pass for one of the expected statuses.
struct check_result {
  int status = -1;
  std::string out;
  std::string message;
};

// run_check in a child process, as user nobody when the test runs as root.
check_result check(const std::string& run, list_format format,
                   const std::vector<std::string>& programs = {}) {
  // Both files are opened before the fork, so parent and child share them: the child writes
  // through descriptors it already has, whatever user it becomes, and the parent reads the same
  // files afterwards.
  std::FILE* out = std::tmpfile();
  std::FILE* message = std::tmpfile();
  if (out == nullptr || message == nullptr) throw std::runtime_error("tmpfile failed");
  const pid_t child = ::fork();
  if (child == 0) {
    // The order matters: groups first, then the group id, the user id last, because after setuid
    // the process has no right left to change its groups. Status 99 says the switch failed, and
    // the first fixture test looks for it.
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
          ::setuid(nobody->pw_uid) != 0) {
        ::_exit(99);
      }
    }
    const mode_outcome outcome = run_check(run, format, name_programs(programs), out);
    std::fputs(outcome.message.c_str(), message);
    // _exit does not flush stdio, so without these two calls buffered output would be lost. _exit
    // is used so that the child does not run the exit handlers of the test program or write out
    // buffers it inherited from the parent.
    std::fflush(out);
    std::fflush(message);
    ::_exit(outcome.status());
  }
  check_result result;
  int status = 0;
  // A signal may interrupt the wait; only that case is tried again.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // Each file is paired with a pointer to the string it fills, so the loop writes into `result`
  // although the pair itself is a copy.
  for (auto [file, text] : {std::pair{out, &result.out}, std::pair{message, &result.message}}) {
    // The file position is shared with the child and stands after its last write; without the
    // rewind the parent would read nothing.
    std::rewind(file);
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, got);
    std::fclose(file);
  }
  return result;
}

// The programs of a directory in the walk's order, found by its own readdir.
std::vector<std::string> walk_order(const std::string& run) {
  std::vector<std::string> names;
  // One pass for each extension, reading the directory anew each time: every EXE comes before any
  // COM, and every COM before any BAT. Within a pass the order is readdir's, which differs between
  // file systems and so cannot be written down as a constant.
  for (const char* extension : {"EXE", "COM", "BAT"}) {
    DIR* dir = ::opendir(run.c_str());
    while (const dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      // toupper is undefined for negative values, which a plain char above 127 may have, hence the
      // cast. The names come back in upper case, as the findings spell them: game.exe is listed as
      // GAME.EXE.
      for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      const auto dot = name.rfind('.');
      if (dot != std::string::npos && name.substr(dot + 1) == extension) names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

// gtest builds a new fixture for each test, so each one gets its own directory, filled by SetUp
// and removed with `run_`. The tests derive what they expect from that directory, through
// walk_order and case_files, because readdir's order is not fixed.
class check_fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    attributes_ = keeps_attributes(run_.path());
    write(run_ / "UNREAD.EXE", "MZ", true);
    write(run_ / "UNREAD.QTV", "1\r\nclosed\r\n", true);
    ::chmod((run_ / "UNREAD.QTV").c_str(), ::geteuid() == 0 ? 0600 : 0);
    write(run_ / "DIR.EXE", "MZ", true);
    // A directory stands where the record file should be, which is reported as not regular.
    fs::create_directory(run_ / "DIR.QTV");
    write(run_ / "BAD.EXE", "MZ", true);
    write(run_ / "BAD.QTV", "x7\r\nlost\r\n", true);
    write(run_ / "HIGH.COM", "MZ", true);
    write(run_ / "HIGH.QTV", "11\r\n\r\n", true);
    write(run_ / "LF.EXE", "MZ", true);
    write(run_ / "LF.QTV", "3\nwritten with LF\n", true);
    write(run_ / "LONG.BAT", "MZ", true);
    // 61 characters, one more than the editor keeps.
    write(run_ / "LONG.QTV", "4\r\n" + std::string(61, 'c') + "\r\n", true);
    write(run_ / "SHOWN.EXE", "MZ", true);
    // The one record written without the hidden mark, so it alone can be reported as not hidden.
    write(run_ / "SHOWN.QTV", "5\r\nvisible\r\n", false);
    write(run_ / "CASE.EXE", "MZ", true);
    write(run_ / "CASE.QTV", "6\r\n\r\n", true);
    write(run_ / "case.qtv", "7\r\n\r\n", true);
    write(run_ / "MENU.EXE", "MZ", true);
    write(run_ / "MENU.COM", "MZ", true);
    write(run_ / "MENU.QTV", "2\r\nboth\r\n", true);
    // The name holds an escape byte. The text format must show it as \x1B, and JSON as the glyph
    // U+2190.
    write(run_ / "OLD\x1b.QTV", "1\r\n\r\n", true);
    write(run_ / "GOOD.EXE", "MZ", true);
    // Sound at both limits: level 10 is the highest allowed and 60 characters the longest comment
    // kept, so neither may give a finding.
    write(run_ / "GOOD.QTV", "10\r\n" + std::string(60, 'g') + "\r\n", true);
    write(run_ / "NEW.EXE", "MZ", true);  // no record yet: nothing to say
  }

  // What the text format says of each program, in the order it says it.
  std::map<std::string, std::vector<std::string>> findings() const {
    std::map<std::string, std::vector<std::string>> lines = {
        {"UNREAD.EXE", {"UNREAD.EXE: UNREAD.QTV: cannot be read: error 005 (access denied)"}},
        {"DIR.EXE", {"DIR.EXE: DIR.QTV: not a regular file (a directory)"}},
        {"BAD.EXE",
         {"BAD.EXE: BAD.QTV: fails to load: error 106 (the level line is not a number)"}},
        {"HIGH.COM", {"HIGH.COM: HIGH.QTV: level 11 outside 0 to 10"}},
        {"LF.EXE",
         {"LF.EXE: LF.QTV: the level line ends in LF, not CR LF: the comment after it is lost"}},
        {"LONG.BAT", {"LONG.BAT: LONG.QTV: comment of 61 characters; the editor keeps 60"}},
        {"CASE.EXE",
         {"CASE.EXE: CASE.QTV: record files that differ only in case: " + case_files()[0] + ", " +
          case_files()[1]}},
        {"MENU.EXE",
         {"MENU.EXE: MENU.QTV: note: shared by MENU.EXE, MENU.COM: changing one changes all"}},
    };
    // Where the file system keeps no attributes, nothing is expected of SHOWN.QTV.
    if (attributes_) lines["SHOWN.EXE"] = {"SHOWN.EXE: SHOWN.QTV: not hidden"};
    return lines;
  }

  // The two spellings in the directory's order.
  std::vector<std::string> case_files() const {
    std::vector<std::string> names;
    DIR* dir = ::opendir(run_.path().c_str());
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "CASE.QTV" || name == "case.qtv") names.push_back(name);
    }
    ::closedir(dir);
    return names;
  }

  std::string expected_text() const {
    const auto lines = findings();
    std::string text;
    // Programs without an entry in findings() add nothing: GOOD.EXE and NEW.EXE are sound, and
    // MENU.COM's shared record is already reported under MENU.EXE. The orphan has no program to
    // stand under and comes after the walk.
    for (const std::string& program : walk_order(run_.path())) {
      if (const auto found = lines.find(program); found != lines.end())
        for (const std::string& line : found->second) text += line + "\n";
    }
    return text + "-: OLD\\x1B.QTV: note: orphan: no program file\n";
  }

  open_scratch run_;
  bool attributes_ = false;
};

TEST_F(check_fixture, each_finding_is_one_line_in_the_walks_order_and_a_problem_is_status_1) {
  const check_result result = check(run_.path(), list_format::text);
  ASSERT_NE(result.status, 99) << "cannot become user nobody";
  EXPECT_EQ(result.out, expected_text());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.message, "");
}

TEST_F(check_fixture, json_is_one_array_one_object_a_line_with_the_kind_of_each_finding) {
  const check_result result = check(run_.path(), list_format::json);
  EXPECT_EQ(result.status, 1);
  ASSERT_TRUE(result.out.starts_with("[\n  {")) << result.out;
  ASSERT_TRUE(result.out.ends_with("}\n]\n")) << result.out;
  const nlohmann::json findings = nlohmann::json::parse(result.out);
  std::size_t lines = 0;
  for (char c : result.out) lines += c == '\n' ? 1 : 0;
  // With the nine findings of the fixture that makes 11 lines, or 12 where attributes are kept and
  // SHOWN.QTV adds a tenth.
  EXPECT_EQ(lines, findings.size() + 2);     // "[", one object a line, "]"
  std::map<std::string, std::string> kinds;  // record -> finding
  // For the kinds that carry a value of their own: the finding, then the JSON key and what it must
  // hold. Kinds not listed here, such as not_regular, are checked for the common keys alone.
  const std::map<std::string, std::pair<std::string, nlohmann::json>> extra = {
      {"unreadable", {"error", 5}},
      {"load_failed", {"error", 106}},
      {"level", {"level", 11}},
      {"comment_too_long", {"characters", 61}},
      {"shared", {"programs", {"MENU.EXE", "MENU.COM"}}},
      {"case_duplicate", {"files", case_files()}},
      {"orphan", {"program", nullptr}},
  };
  for (const auto& f : findings) {
    ASSERT_TRUE(f.contains("program") && f.contains("record") && f.contains("message")) << f;
    // The two kinds that the text format calls a note are no problem; every other kind is.
    EXPECT_EQ(f["problem"], f["finding"] != "shared" && f["finding"] != "orphan") << f;
    kinds[f["record"]] = f["finding"];
    if (const auto found = extra.find(f["finding"]); found != extra.end()) {
      EXPECT_EQ(f[found->second.first], found->second.second) << f;
    }
  }
  std::map<std::string, std::string> expected = {
      {"UNREAD.QTV", "unreadable"},   {"DIR.QTV", "not_regular"}, {"BAD.QTV", "load_failed"},
      {"HIGH.QTV", "level"},          {"LF.QTV", "comment_lost"}, {"LONG.QTV", "comment_too_long"},
      {"CASE.QTV", "case_duplicate"}, {"MENU.QTV", "shared"},     {"OLD\u2190.QTV", "orphan"},
  };
  if (attributes_) expected["SHOWN.QTV"] = "not_hidden";
  EXPECT_EQ(kinds, expected);
}

TEST_F(check_fixture, named_programs_check_only_their_records_and_one_that_matches_nothing_is_2) {
  // menu.com matches whatever its case, and the line stands under MENU.COM as the program named,
  // although MENU.EXE comes first in the walk.
  const check_result result = check(run_.path(), list_format::text, {"menu.com", "NOPE.EXE"});
  // Shared with a program not named, all the same; no orphans when programs are named.
  EXPECT_EQ(result.out,
            "MENU.COM: MENU.QTV: note: shared by MENU.EXE, MENU.COM: changing one changes all\n");
  // A name without a match gives 2 and the message, yet the programs that do match are still
  // checked and reported. The note about MENU.QTV would by itself leave the status at 0.
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.message, "no program file in " + run_.path() + " matches NOPE.EXE");
  EXPECT_EQ(check(run_.path(), list_format::text, {"GOOD.EXE", "NEW.EXE"}).out, "");
  EXPECT_EQ(check(run_.path(), list_format::text, {"GOOD.EXE", "NEW.EXE"}).status, 0);
}

TEST(check, a_sound_directory_gives_no_output_and_0_and_notes_alone_do_not_count) {
  open_scratch run;
  write(run / "GOOD.EXE", "MZ", true);
  write(run / "GOOD.QTV", "10\r\n" + std::string(60, 'g') + "\r\n", true);
  write(run / "TOOL.COM", "MZ", true);
  write(run / "tool.qtv", "0\r\n\r\n", true);  // one spelling, in lower case: sound
  write(run / "NEW.BAT", "MZ", true);
  // Neither a program nor a record, so being unhidden must not be reported.
  write(run / "README.TXT", "no program", false);
  for (list_format format : {list_format::text, list_format::json}) {
    const check_result result = check(run.path(), format);
    EXPECT_EQ(result.out, format == list_format::json ? "[]\n" : "");
    EXPECT_EQ(result.status, 0);
  }
  // The same directory now gains two notes: TOOL.BAT makes tool.qtv a shared record, and GONE.QTV
  // has no program. The record is named with the spelling it has on disk.
  write(run / "TOOL.BAT", "MZ", true);
  write(run / "GONE.QTV", "1\r\n\r\n", true);
  const check_result notes = check(run.path(), list_format::text);
  EXPECT_EQ(notes.out,
            "TOOL.COM: tool.qtv: note: shared by TOOL.COM, TOOL.BAT: changing one changes all\n"
            "-: GONE.QTV: note: orphan: no program file\n");
  EXPECT_EQ(notes.status, 0);
}

// Those of `names` that are in `run`, in the order readdir gives them.
std::vector<std::string> in_directory_order(const std::string& run,
                                            const std::vector<std::string>& names) {
  std::vector<std::string> found;
  DIR* dir = ::opendir(run.c_str());
  while (const dirent* e = ::readdir(dir)) {
    // Compares exact spellings, since the callers want to know which of two names differing only
    // in case comes first.
    if (std::find(names.begin(), names.end(), e->d_name) != names.end())
      found.emplace_back(e->d_name);
  }
  ::closedir(dir);
  return found;
}

// What only the whole directory tells: the programs a record shares, spellings that differ only
// in case, records without a program. Each layout has at most one finding a pass, so that the
// directory's order matters only for the spellings, which `expected` is given in that order.
TEST(check, what_needs_the_whole_directory_is_said_once_under_the_first_program_it_concerns) {
  using spelled = std::vector<std::string>;
  // `named` is empty for a check of the whole directory. `spellings` lists the files whose order
  // readdir decides, and `expected` receives them in that order. The status stays 0 for layouts
  // that give notes alone.
  struct layout {
    const char* what;
    std::vector<std::string> files;  // programs hold "MZ", records a sound level
    std::vector<std::string> named;
    spelled spellings;
    std::function<std::string(const spelled&)> expected;
    int status = 0;
  };
  const auto shared = [](const std::string& program, const std::string& record,
                         const std::string& names) {
    return program + ": " + record + ": note: shared by " + names + ": changing one changes all\n";
  };
  // Names the record by the spelling the directory gives first. The last layout cannot use this,
  // because there the record is A.QTV in either order.
  const auto same_case = [](const std::string& program, const spelled& s) {
    return program + ": " + s[0] + ": record files that differ only in case: " + s[0] + ", " +
           s[1] + "\n";
  };
  const std::vector<layout> layouts = {
      {"a record of three passes' programs, with no record file",
       {"T.EXE", "T.COM", "T.BAT"},
       {},
       {},
       [&](const spelled&) { return shared("T.EXE", "T.QTV", "T.EXE, T.COM, T.BAT"); }},
      {"checked once, under the first program named; its sharers all the same",
       {"T.EXE", "T.COM", "T.BAT"},
       {"t.bat", "T.COM"},
       {},
       [&](const spelled&) { return shared("T.COM", "T.QTV", "T.EXE, T.COM, T.BAT"); }},
      {"two spellings of one program in one pass",
       {"game.exe", "GAME.EXE", "GAME.QTV"},
       {},
       {},
       [&](const spelled&) { return shared("GAME.EXE", "GAME.QTV", "GAME.EXE, GAME.EXE"); }},
      {"spellings of a record without a program",
       {"X.QTV", "x.qtv"},
       {},
       {"X.QTV", "x.qtv"},
       [&](const spelled& s) {
         // The pair is one problem, said once and making the status 1; the orphan note then
         // follows for each spelling separately.
         return same_case("-", s) + "-: " + s[0] + ": note: orphan: no program file\n-: " + s[1] +
                ": note: orphan: no program file\n";
       },
       1},
      {"names that begin alike are other records",
       {"A.EXE", "a.qtv", "A.QTV", "AB.COM", "A.B.QTV", "A.B.BAT", "AB.BAT", "A_.QTV"},
       {},
       {"a.qtv", "A.QTV"},
       [&](const spelled& s) {
         // The record is named as the reader finds it: its upper-case spelling first.
         return "A.EXE: A.QTV: record files that differ only in case: " + s[0] + ", " + s[1] +
                "\n" + shared("AB.COM", "AB.QTV", "AB.COM, AB.BAT") +
                "-: A_.QTV: note: orphan: no program file\n";
       },
       1},
  };
  for (const layout& l : layouts) {
    SCOPED_TRACE(l.what);
    open_scratch run;
    for (const std::string& name : l.files) {
      const bool record = name.ends_with(".QTV") || name.ends_with(".qtv");
      write(run / name, record ? "1\r\n\r\n" : "MZ", true);
    }
    const check_result result = check(run.path(), list_format::text, l.named);
    EXPECT_EQ(result.out, l.expected(in_directory_order(run.path(), l.spellings)));
    EXPECT_EQ(result.status, l.status);
  }
}

TEST(check, a_run_directory_that_cannot_be_entered_is_its_number_with_nothing_written) {
  open_scratch root;
  // Even in JSON no opening bracket may be written before the directory is entered. The status is
  // the number of the runtime error, 003.
  const check_result result = check(root / "missing", list_format::json);
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.message, "Runtime error 003 at changing to directory " + root / "missing");
}

// What an interrupted rewrite leaves (a record that stops inside a line, an empty file) is cut
// short, and still read as before; a record that ends its last line, in CR LF or in the LF of
// the odd files the reader loads, is not.
TEST(check, a_record_that_stops_inside_a_line_is_cut_short) {
  open_scratch run;
  struct case_ {
    std::string bytes;
    std::vector<std::string> said;  // after "A.EXE: A.QTV: "
  };
  const std::string cut = "cut short: the file does not end in CR LF";
  // A lone CR does not end a line, so "4\r\nke\r" is cut short. "4\r\n" without a comment line is
  // complete, and so is a record with a 0x1A byte after its last CR LF. "3\nlf" gives both
  // findings, while "3\nlf\n" ends its line and only loses its comment.
  for (const case_& c : std::vector<case_>{
           {"", {cut}},
           {"4\r\nke", {cut}},
           {"1", {cut}},
           {"4\r\nke\r", {cut}},
           {"4\r\nke\r\n", {}},
           {"4\r\n", {}},
           {"4\r\nke\r\n\x1a", {}},
           {"3\nlf\n", {comment_lost}},
           {"3\nlf", {cut, comment_lost}},
       }) {
    write(run / "A.EXE", "MZ", true);
    write(run / "A.QTV", c.bytes, true);
    std::string expected;
    for (const std::string& line : c.said) expected += "A.EXE: A.QTV: " + line + "\n";
    const check_result result = check(run.path(), list_format::text);
    // The bytes are shown in hex on failure because the rows differ mostly in CR and LF, which
    // would not be visible in print.
    EXPECT_EQ(result.out, expected) << testing::hex_bytes(c.bytes);
    EXPECT_EQ(result.status, c.said.empty() ? 0 : 1) << testing::hex_bytes(c.bytes);
  }
}

}  // namespace
}  // namespace quintavo
