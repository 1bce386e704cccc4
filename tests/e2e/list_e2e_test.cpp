// SPDX-License-Identifier: GPL-3.0-or-later
// The audit through the real binary: every format over a run directory with absent, bad,
// shared, lower-case, hidden and hostile records, read back by a JSON and a CSV parser.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/other_user.h"
#include "support/scratch.h"
#include "support/scratch_root.h"
#include "support/script_run.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An unset optional and an empty string mean different things here. A record that loads with an
// empty comment, such as TOOL.QTV, expects "" while an absent or failed one expects null. JSON
// keeps the two apart; CSV shows both as an empty field.
struct expected_row {
  std::string program;  // UTF-8, as shown
  std::optional<int> level;
  std::optional<std::string> comment;
  std::optional<std::string> record;
  std::string status;
};

// A comment an attacker wrote: OSC title, bell, CSI as a C1 byte, NUL, a smiley, DEL, LF.
const std::string hostile_comment(
    "\x1b]0;pwn\x07\x9b"
    "2J\x00\x01\x7f\n, \"x\"",
    20);
// Its glyphs: ← ] 0 ; p w n • ¢ 2 J (blank) ☺ ⌂ ◙ , space " x "
const std::string hostile_glyphs =
    "\u2190]0;pwn\u2022\u00a2"
    "2J \u263a\u2302\u25d9, \"x\"";
// A program name holding ESC and LF, and its record (the name's bytes upper-cased).
const std::string hostile_program("\x1b[31m\nA.bat", 11);
const std::string hostile_record("\x1b[31M\nA.QTV", 11);
// Lower-case letters come out upper-cased, so the m of the escape sequence shows as M, while ESC
// and LF each become one glyph. The result is 11 glyphs but 15 bytes of UTF-8, which is why column
// checks must count code points.
const std::string hostile_program_shown = "\u2190[31M\u25d9A.BAT";
const std::string hostile_record_shown = "\u2190[31M\u25d9A.QTV";

// Fixture for all the tests: each one lays files into run_, runs the binary through list() or
// list_on_terminal(), and compares the output with rows that expected_rows() works out from the
// same directory. Tests may point run_ elsewhere, and list() follows, since it passes the current
// run_ as OTHERRUN.
class list_e2e : public scratch_root<> {
 protected:
  // A fatal failure inside make_scratch_root ends SetUp here, so no mode is changed on a path that
  // was never made.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(make_scratch_root("qlist", false));
    ::chmod(root_.c_str(), 0755);  // so that nobody can reach the run directory
    ::chmod(run_.c_str(), 0755);
  }
  // GoogleTest calls this after a skipped or failed body too, so tests may return early without
  // cleaning up the scratch tree.
  void TearDown() override { remove_scratch_root(); }
  // A record is written as a save leaves it, hidden.
  static void write(const fs::path& path, std::string_view bytes) {
    // The chmod after the write fixes the mode at 0644 whatever the umask was, which the runs as
    // another user rely on to read the records.
    write_bytes(path, bytes);
    ::chmod(path.c_str(), 0644);
    // The extension is upper-cased before the comparison so that menu.qtv is marked hidden just as
    // BACKUP.QTV is. The result of the marking is dropped: a file system that cannot hold the mark
    // does not fail the test.
    std::string extension = path.extension().string();
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (extension == ".QTV") (void)testing::mark_hidden(path);
  }

  // Everything the list must meet, in one directory.
  void fill(const fs::path& run) {
    // Eleven of the names below are programs: six EXE, two COM and three BAT. Adding one here
    // needs a matching branch in expected_for(), whose last line takes every name it does not know
    // for the hostile program.
    write(run / "BACKUP.EXE", "MZ");
    // The comma and the quotes force CSV to quote this field and double the inner quotes: "old,
    // ""quoted""".
    write(run / "BACKUP.QTV", "4\r\nold, \"quoted\"\r\n");
    write(run / "MENU.EXE", "MZ");
    write(run / "MENU.COM", "MZ");
    write(run / "menu.qtv", "2\r\nshared\r\n");  // lower case, and shared by both
    // With no record beside it, this row has null level, comment and record, and does not by
    // itself make the exit status nonzero.
    write(run / "CHESS.EXE", "MZ");              // absent
    write(run / "BAD.BAT", "@echo");
    // The level line does not parse as a number, so the row becomes "error 106" and that number
    // becomes the exit status of the whole list.
    write(run / "BAD.QTV", "x7\r\nlost\r\n");  // 106
    write(run / "tool.exe", "MZ");             // shown upper-cased
    write(run / "TOOL.QTV", "-3\r\n\r\n");     // loads, but the editor refuses the level
    write(run / ".HIDDEN.COM", "MZ");
    write(run / ".HIDDEN.QTV", "9\r\nhid\r\n");
    // The walk goes by name alone, so this directory gets a row, "absent" for want of a GAMES.QTV.
    fs::create_directory(run / "GAMES.EXE");  // a directory named like a program
    write(run / "EVIL.BAT", "@echo");
    // The comment holds a bare LF in its middle. The expected glyphs go on after it, so a loader
    // that ended the line at LF instead of CR LF would lose the tail and fail.
    write(run / "EVIL.QTV", "1\r\n" + hostile_comment + "\r\n");
    write(run / hostile_program, "@echo");
    write(run / hostile_record, "3\r\n\r\n");
    write(run / "LONG.EXE", "MZ");
    // Sixty letters are more than the comment column of an 80-column terminal holds, so this row
    // shows the cut.
    write(run / "LONG.QTV", "5\r\n" + std::string(60, 'L') + "\r\n");
    // These two must not appear. OLD.EXE.BAK guards against matching .EXE anywhere in the name,
    // since only the part after the last dot counts.
    write(run / "README.TXT", "not a program");
    write(run / "OLD.EXE.BAK", "not a program");
  }

  // Takes the name already upper-cased, as expected_rows() passes it. The record, by contrast, is
  // given in its case on disk, hence menu.qtv for both MENU programs.
  static expected_row expected_for(const std::string& upper_name) {
    if (upper_name == "BACKUP.EXE") return {upper_name, 4, "old, \"quoted\"", "BACKUP.QTV", "ok"};
    if (upper_name == "MENU.EXE" || upper_name == "MENU.COM")
      return {upper_name, 2, "shared", "menu.qtv", "ok"};
    if (upper_name == "CHESS.EXE" || upper_name == "GAMES.EXE")
      return {upper_name, {}, {}, {}, "absent"};
    if (upper_name == "BAD.BAT") return {upper_name, {}, {}, {}, "error 106"};
    // The record did load, so level, comment and record name are all shown although the status is
    // a failure; only "absent" and "error" rows leave them out.
    if (upper_name == "TOOL.EXE") return {upper_name, -3, "", "TOOL.QTV", "invalid"};
    if (upper_name == ".HIDDEN.COM") return {upper_name, 9, "hid", ".HIDDEN.QTV", "ok"};
    if (upper_name == "EVIL.BAT") return {upper_name, 1, hostile_glyphs, "EVIL.QTV", "ok"};
    if (upper_name == "LONG.EXE") return {upper_name, 5, std::string(60, 'L'), "LONG.QTV", "ok"};
    // The fall-through case: the hostile name is the one program in fill() without a branch above.
    return {hostile_program_shown, 3, "", hostile_record_shown, "ok"};
  }

  // The walk's order, found here by its own readdir: the passes, directory order within each.
  static std::vector<expected_row> expected_rows(const fs::path& run) {
    std::vector<expected_row> rows;
    // The directory is read again for each extension, so all EXE rows precede all COM rows, which
    // precede all BAT rows. Within a pass the order is whatever readdir gives, unsorted, so the
    // expectation holds only while the directory stays unchanged between this call and the run.
    for (const char* extension : {"EXE", "COM", "BAT"}) {
      DIR* dir = ::opendir(run.c_str());
      while (const dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // Upper-casing comes before the comparison so that tool.exe falls into the EXE pass and
        // reaches expected_for() as TOOL.EXE.
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // The last dot decides: .HIDDEN.COM gives COM and OLD.EXE.BAK gives BAK, which no pass
        // takes.
        const auto dot = name.rfind('.');
        if (dot != std::string::npos && name.substr(dot + 1) == extension)
          rows.push_back(expected_for(name));
      }
      ::closedir(dir);
    }
    return rows;
  }

  // Runs the binary with --list and the arguments given. The environment goes in through its own
  // parameter; whatever a caller set in options.environment is overwritten.
  script_result list(const std::vector<std::string>& arguments,
                     std::vector<std::string> environment = {}, script_options options = {}) {
    environment.push_back("OTHERRUN=" + run_.string());
    // A size of 1 means that OTHERRUN is the only entry, so the caller gave no environment and
    // gets a UTF-8 locale. A caller that passes any variable must add its own LANG, or the glyph
    // expectations do not apply.
    if (environment.size() == 1) environment.push_back("LANG=C.UTF-8");
    options.environment = environment;
    std::vector<std::string> all = {"--list"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run_quintavo(all, options);
  }
  // On a terminal of 80 columns, without colours; its line ends as a program writes them.
  script_result list_on_terminal(const std::vector<std::string>& arguments,
                                 std::vector<std::string> environment = {"LANG=C.UTF-8"}) {
    // With colours off, the lines can be compared as plain text. The test of colours therefore
    // calls list() directly.
    environment.push_back("NO_COLOR=1");
    script_options options;
    options.terminal_output = true;
    script_result result = list(arguments, environment, options);
    std::string out;
    // A terminal turns each LF written into CR LF. Only a CR directly before an LF is dropped, so
    // a stray CR from the program itself stays in the text for the checks to find.
    for (std::size_t i = 0; i < result.out.size(); ++i) {
      if (result.out.compare(i, 2, "\r\n") != 0) out += result.out[i];
    }
    result.out = out;
    return result;
  }
};

// Keeps null and "" apart in a failure message, as the comparison does.
std::string show(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "null"; }

// Checks that the output is one JSON array with exactly the expected rows in the expected order.
// Its ASSERTs leave only this function, so a caller goes on to its later steps, such as the
// unmounting in the read-only test.
void expect_json_rows(const std::string& output, const std::vector<expected_row>& expected) {
  json parsed;
  ASSERT_NO_THROW(parsed = json::parse(output)) << output;
  ASSERT_TRUE(parsed.is_array()) << output;
  // The count is checked before the loop, so every index below exists in both lists.
  ASSERT_EQ(parsed.size(), expected.size()) << output;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const json& o = parsed[i];
    const expected_row& e = expected[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + o.dump());
    ASSERT_TRUE(o.is_object());
    // Exactly five members: together with the five lookups by name below, this fails on an extra
    // key as well as on a missing one.
    EXPECT_EQ(o.size(), 5u);
    EXPECT_EQ(o.at("program"), e.program);
    EXPECT_EQ(o.at("status"), e.status);
    if (e.level) {
      // The type is checked apart from the value because the JSON library compares numbers by
      // value, so 4.0 would equal 4.
      EXPECT_TRUE(o.at("level").is_number_integer());
      EXPECT_EQ(o.at("level"), *e.level);
    } else {
      EXPECT_TRUE(o.at("level").is_null());
    }
    // Null becomes an unset optional before comparing, so null where "" is expected fails, and so
    // does the reverse.
    EXPECT_EQ(o.at("comment").is_null() ? std::optional<std::string>()
                                        : o.at("comment").get<std::string>(),
              e.comment)
        << show(e.comment);
    EXPECT_EQ(
        o.at("record").is_null() ? std::optional<std::string>() : o.at("record").get<std::string>(),
        e.record);
  }
}

TEST_F(list_e2e, json_lists_every_program_in_the_walks_order_and_ends_with_the_first_failure) {
  fill(run_);
  // Taken before and compared after the run: listing must leave the run directory as it was.
  const auto before = snapshot(run_);
  const auto result = list({"--format=json"});
  // Two rows fail here, TOOL.EXE as invalid and BAD.BAT with 106. The record's number wins over
  // the 1 for an invalid level, although TOOL.EXE comes in an earlier pass.
  EXPECT_EQ(result.status, 106) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(control_bytes(result.out), std::vector<std::size_t>{}) << result.out;
  expect_json_rows(result.out, expected_rows(run_));
  EXPECT_EQ(snapshot(run_), before);
}

TEST_F(list_e2e, csv_reads_back_field_for_field_with_empty_level_and_record_when_absent_or_failed) {
  fill(run_);
  const auto before = snapshot(run_);
  const auto result = list({"--format=csv"});
  EXPECT_EQ(result.status, 106) << result.err;
  EXPECT_EQ(control_bytes(result.out), std::vector<std::size_t>{}) << result.out;
  EXPECT_EQ(result.out.find('\r'), std::string::npos) << "LF line ends";
  std::string problem;
  const auto records = parse_csv(result.out, problem);
  ASSERT_TRUE(records) << problem << "\n" << result.out;
  const auto expected = expected_rows(run_);
  // One more than the rows, for the header. The hostile LFs add no records, for they are shown as
  // glyphs.
  ASSERT_EQ(records->size(), expected.size() + 1) << result.out;
  EXPECT_EQ((*records)[0],
            (std::vector<std::string>{"program", "level", "comment", "record", "status"}));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const expected_row& e = expected[i];
    // CSV has no null, so TOOL.EXE's empty comment and CHESS.EXE's missing one both read back as
    // "", and the status field tells them apart.
    EXPECT_EQ((*records)[i + 1],
              (std::vector<std::string>{e.program, e.level ? std::to_string(*e.level) : "",
                                        e.comment.value_or(""), e.record.value_or(""), e.status}));
  }
  // Only fields with a comma or a quote are quoted.
  EXPECT_NE(result.out.find("\nBACKUP.EXE,4,\"old, \"\"quoted\"\"\",BACKUP.QTV,ok\n"),
            std::string::npos)
      << result.out;
  // Level, comment and record are three empty fields, which makes four commas in a row. The
  // leading line end ties the match to the start of a row.
  EXPECT_NE(result.out.find("\nCHESS.EXE,,,,absent\n"), std::string::npos) << result.out;
  EXPECT_EQ(snapshot(run_), before);
}

TEST_F(list_e2e, text_is_aligned_within_80_columns_and_cuts_long_comments_with_a_mark) {
  fill(run_);
  const auto result = list_on_terminal({});
  EXPECT_EQ(result.status, 106);
  EXPECT_EQ(control_bytes(result.out), std::vector<std::size_t>{}) << result.out;
  std::vector<std::string> lines;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const auto expected = expected_rows(run_);
  // A raw LF let through from the hostile name or comment would split a row and make this count
  // too high.
  ASSERT_EQ(lines.size(), expected.size() + 1) << result.out;
  EXPECT_EQ(lines[0], "PROGRAM        LEVEL  RECORD        STATUS     COMMENT");
  // Column 36. The header is plain ASCII, so its byte offset is also its column.
  const std::size_t status_column = lines[0].find("STATUS");
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string& line = lines[i + 1];
    const expected_row& e = expected[i];
    SCOPED_TRACE(line);
    EXPECT_LE(code_points(line), 80u);
    EXPECT_EQ(line.rfind(e.program, 0), 0u);
    // Columns count glyphs: the status starts in the header's column on every row.
    const std::size_t at = line.find(e.status);
    // The first match is the status itself: program names are shown upper-cased, and the one
    // lower-case record name, menu.qtv, contains no status word.
    ASSERT_NE(at, std::string::npos);
    // Bytes would mislead in the hostile row: its name and record hold two three-byte glyphs each,
    // which puts the status at byte 44 though it stands in column 36.
    EXPECT_EQ(code_points(line.substr(0, at)), status_column);
    if (e.level) {
      EXPECT_NE(line.find(" " + std::to_string(*e.level) + "  "), std::string::npos);
    }
  }
  // The comment starts at column 47, which leaves 80 - 47 = 33 columns: 32 letters and the
  // one-column ellipsis. The twenty glyphs of the EVIL row, checked next, fit there whole.
  const std::string long_row =
      "LONG.EXE           5  LONG.QTV      ok         " + std::string(32, 'L') + "\u2026";
  EXPECT_NE(std::find(lines.begin(), lines.end(), long_row), lines.end()) << result.out;
  EXPECT_NE(result.out.find("EVIL.QTV      ok         " + hostile_glyphs + "\n"), std::string::npos)
      << result.out;
}

TEST_F(list_e2e, text_outside_utf8_escapes_every_byte_the_locale_cannot_show) {
  fill(run_);
  // Only LC_ALL is given, so list() adds no LANG of its own.
  const auto result = list_on_terminal({}, {"LC_ALL=C"});
  EXPECT_EQ(result.status, 106);
  for (char c : result.out) {
    const auto b = static_cast<unsigned char>(c);
    // Besides the line ends, only printable ASCII may reach a terminal in this locale, so even the
    // ellipsis must give way to three dots.
    EXPECT_TRUE(c == '\n' || (b >= 0x20 && b < 0x7F)) << "byte " << int(b) << " in\n" << result.out;
  }
  // The hostile name shows in 17 columns, and so does its record: both name columns widen to it,
  // leaving the comment 23 columns. Each escape takes four; the cut never splits one.
  EXPECT_NE(result.out.find("  \\x1B]0;pwn\\x07\\x9B2J...\n"), std::string::npos) << result.out;
  // The level ends at column 24, after seven blanks that follow the 17 columns of the name. With
  // an empty comment the row ends right at "ok", without trailing blanks.
  EXPECT_NE(result.out.find("\n\\x1B[31M\\x0AA.BAT       3  \\x1B[31M\\x0AA.QTV  ok\n"),
            std::string::npos)
      << result.out;
  // Twenty letters and three dots fill the 23 columns. The EVIL row stops at 20 as well:
  // \x1B]0;pwn\x07\x9B2J takes 4+6+4+4+2, and the NUL's escape would need four more.
  EXPECT_NE(result.out.find(" " + std::string(20, 'L') + "...\n"), std::string::npos) << result.out;
  std::istringstream in(result.out);
  std::string header;
  std::getline(in, header);
  EXPECT_EQ(header, "PROGRAM             LEVEL  RECORD             STATUS     COMMENT");
  for (std::string line; std::getline(in, line);) {
    // Every character is one byte here, so the header's offset of STATUS, 46, can cut the rows
    // directly.
    const std::string status = line.substr(header.find("STATUS"));
    // Takes the text up to the first blank, so "error 106" gives "error"; with no blank, as in
    // "absent", the rest of the line is taken.
    const std::string word = status.substr(0, status.find(' '));
    EXPECT_TRUE(word == "ok" || word == "absent" || word == "invalid" || word == "error") << line;
  }
}

// A comment is cut to the terminal's width (COLUMNS over the terminal's own), and never into a
// pipe or a file, where a program such as grep reads the whole.
TEST_F(list_e2e, text_cuts_comments_to_a_terminals_width_and_never_into_a_pipe) {
  write_bytes(run_ / "LONG.EXE", "MZ");
  write(run_ / "LONG.QTV", "5\r\n" + std::string(60, 'L') + "\r\n");
  // Exactly the 47 columns before the comment, so the cases below differ only in what follows.
  const std::string start = "LONG.EXE           5  LONG.QTV      ok         ";
  struct case_ {
    bool terminal;
    std::vector<std::string> environment;
    std::string comment;  // as the row ends
  };
  // On a terminal the comment gets the width less 47: at 60 columns that is 13, or 12 letters and
  // the ellipsis, and at 200 all sixty letters fit. A COLUMNS that is not a number falls back to
  // the terminal's own 80, giving 32 letters. Into a pipe, COLUMNS=40 changes nothing.
  const std::vector<case_> cases = {
      {false, {}, std::string(60, 'L')},
      {false, {"COLUMNS=40"}, std::string(60, 'L')},
      {true, {}, std::string(32, 'L') + "\u2026"},
      {true, {"COLUMNS=60"}, std::string(12, 'L') + "\u2026"},
      {true, {"COLUMNS=200"}, std::string(60, 'L')},
      {true, {"COLUMNS=wide"}, std::string(32, 'L') + "\u2026"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(std::to_string(c.terminal) + ::testing::PrintToString(c.environment));
    std::vector<std::string> environment = c.environment;
    // Needed because list() supplies a locale only when the caller's environment is empty, and
    // some cases set COLUMNS.
    environment.push_back("LANG=C.UTF-8");
    const auto result = c.terminal ? list_on_terminal({}, environment) : list({}, environment);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("\n" + start + c.comment + "\n"), std::string::npos) << result.out;
  }
}

TEST_F(list_e2e, colours_only_on_a_terminal_and_never_with_no_color) {
  fill(run_);
  struct case_ {
    bool terminal;
    std::vector<std::string> environment;
    bool coloured;
  };
  for (const case_& c :
       {case_{true, {"TERM=xterm"}, true}, case_{true, {"TERM=xterm", "NO_COLOR=1"}, false},
        case_{false, {"TERM=xterm"}, false}}) {
    SCOPED_TRACE(std::to_string(c.terminal) + " " + c.environment.back());
    // The output keeps the terminal's CR LF line ends here, so the searches below look for text
    // inside a row and never for a line end.
    script_options options;
    options.terminal_output = c.terminal;
    auto environment = c.environment;
    environment.push_back("LANG=C.UTF-8");
    const auto result = list({}, environment, options);
    EXPECT_EQ(result.status, 106);
    // The found state must equal c.coloured, so one line checks that the coloured status is there
    // when wanted and missing when not.
    EXPECT_EQ(result.out.find("\x1b[1;31merror 106\x1b[0m") != std::string::npos, c.coloured)
        << result.out;
    EXPECT_EQ(result.out.find("\x1b[32mok\x1b[0m") != std::string::npos, c.coloured) << result.out;
    if (!c.coloured) {
      // ESC bytes from the hostile records are shown as glyphs, so any raw ESC would be a colour
      // sequence.
      EXPECT_EQ(result.out.find('\x1b'), std::string::npos) << result.out;
    }
  }
}

TEST_F(list_e2e, programs_named_limit_the_list_and_none_matching_is_an_error) {
  fill(run_);
  // The patterns are lower-case and still match the upper-cased names. "b*.bat" takes BAD.BAT but
  // not BACKUP.EXE, and that one row makes the status 106.
  auto result = list({"--format=csv", "menu.*", "b*.bat"});
  EXPECT_EQ(result.status, 106) << result.err;
  std::string problem;
  auto records = parse_csv(result.out, problem);
  ASSERT_TRUE(records) << problem;
  std::vector<std::string> programs;
  for (std::size_t i = 1; i < records->size(); ++i) programs.push_back((*records)[i][0]);
  std::vector<std::string> expected;
  for (const auto& e : expected_rows(run_)) {
    // Filtering the full expected list keeps the walk's order, so the rows must come as MENU.EXE,
    // MENU.COM, BAD.BAT, by pass.
    if (e.program.starts_with("MENU.") || e.program == "BAD.BAT") expected.push_back(e.program);
  }
  EXPECT_EQ(programs, expected);

  result = list({"--format=json", "NOTHING*.EXE"});
  EXPECT_EQ(result.status, 2);
  // Not even an empty array is printed, unlike for an empty run directory without names, which
  // gives "[]" and status 0.
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("NOTHING*.EXE"), std::string::npos) << result.err;
}

TEST_F(list_e2e, an_empty_run_directory_gives_the_header_alone_and_status_0) {
  // An empty list has the same text header as the full one from fill(), so the name columns have a
  // least width of 12 that short names do not shrink.
  for (const auto& [format, output] : std::vector<std::pair<std::string, std::string>>{
           {"--format=json", "[]\n"},
           {"--format=csv", "program,level,comment,record,status\n"},
           {"--format=text", "PROGRAM        LEVEL  RECORD        STATUS     COMMENT\n"}}) {
    const auto result = list({format});
    EXPECT_EQ(result.status, 0) << format;
    EXPECT_EQ(result.out, output);
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(list_e2e, a_run_directory_that_cannot_be_entered_gives_no_rows_and_its_number) {
  // list() reads run_ at each call, so this alone makes the binary look for a directory that does
  // not exist.
  run_ = root_ / "missing";
  for (const char* format : {"--format=json", "--format=csv", "--format=text"}) {
    const auto result = list({format});
    EXPECT_EQ(result.status, 3) << format;
    // The failure comes before any output, so JSON gives no "[]" and CSV and text give no header.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "quintavo: Runtime error 003 at changing to directory " + run_.string() + "\n");
  }
}

TEST_F(list_e2e, works_for_a_user_who_may_only_read_and_on_a_read_only_file_system) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching users and mounting need root; not run";
  fill(run_);
  const auto nobody = testing_support::editor_for_nobody(QUINTAVO_BINARY, root_, run_);
  if (!nobody.why_not.empty()) GTEST_SKIP() << nobody.why_not << "; not run";
  const auto before = snapshot(run_);
  script_options as_nobody;
  run_as(as_nobody, nobody);
  as_nobody.directory = root_.string();
  auto result = list({"--format=json"}, {}, as_nobody);
  // The same rows as for root, because fill() leaves files at 0644 and the run directory is 0755.
  EXPECT_EQ(result.status, 106) << result.err;
  expect_json_rows(result.out, expected_rows(run_));
  EXPECT_EQ(snapshot(run_), before);

  const fs::path disk = root_ / "disk";
  fs::create_directory(disk);
  // Mounted writable first, since fill() has to write into it, and made read-only by the remount
  // below.
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  fill(disk);
  // The outcome is kept instead of asserted at once: a fatal failure here would return with the
  // tmpfs still mounted under root_, in the way of the clean-up.
  const bool read_only =
      ::mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") == 0;
  if (read_only) {
    run_ = disk;
    result = list({"--format=json"});
    EXPECT_EQ(result.status, 106) << result.err;
    // The rows are worked out from the tmpfs itself, whose readdir order may differ from that of
    // the first directory.
    expect_json_rows(result.out, expected_rows(disk));
  }
  ::umount2(disk.c_str(), MNT_DETACH);
  ASSERT_TRUE(read_only) << std::strerror(errno);
}

// The rows of CSV output after the header, each as its fields; a failure when it does not parse.
std::vector<std::vector<std::string>> csv_rows(const std::string& output) {
  // A function that returns a value cannot use ASSERT, so a parse failure is recorded by EXPECT
  // and an empty list returned, which the callers' row counts then reject.
  std::string problem;
  auto records = parse_csv(output, problem);
  EXPECT_TRUE(records) << problem << "\n" << output;
  if (!records || records->empty()) return {};
  return {records->begin() + 1, records->end()};
}

// The exit status the rows call for: the first failed record's number, else 1 for an invalid
// level, else 0.
int status_of_rows(const std::vector<std::vector<std::string>>& rows) {
  // An error ends the search at once, while an invalid level is only remembered. Rows of "invalid"
  // then "error 106" give 106, and "error 005" gives 5, since stoi reads "005" as decimal.
  bool invalid = false;
  for (const auto& row : rows) {
    if (row[4].starts_with("error ")) return std::stoi(row[4].substr(6));
    invalid = invalid || row[4] == "invalid";
  }
  return invalid ? 1 : 0;
}

script_options as(const testing_support::other_user_editor& user, const fs::path& directory) {
  script_options options;
  run_as(options, user);
  options.directory = directory.string();
  return options;
}

// Absent is only a record of which no entry exists, in any case; whatever stands there and
// cannot be read as a file is an error with its number.
TEST_F(list_e2e, an_entry_that_cannot_be_read_as_a_record_is_an_error_never_absent) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a device and switching users need root; not run";
  struct case_ {
    std::string program;
    std::function<void(const fs::path&)> make;  // the record's place
    std::string as_root;                        // the status, as root
    std::string as_nobody;                      // and as a user who may not read 0600
  };
  // Builds a maker that writes a record under its own name beside the given place, which lets
  // lower.qtv stand in another case than the program. The inner lambda copies name, bytes and mode
  // because it outlives this call.
  const auto record = [](std::string name, std::string bytes, fs::perms mode) {
    return [=](const fs::path& record_place) {
      write(record_place.parent_path() / name, bytes);
      // Comes after write(), which sets 0644 itself and would undo the mode.
      fs::permissions(record_place.parent_path() / name, mode);
    };
  };
  // Root may read a 0600 file, so only the first two cases differ between the users. A directory,
  // FIFO, device or socket is an error even for root, and a dangling link is 002, not absent. The
  // FIFO also catches a hang: a plain open for reading would wait for a writer.
  const std::vector<case_> cases = {
      {"SECRET.EXE", record("SECRET.QTV", "3\r\nsecret\r\n", fs::perms(0600)), "ok", "error 005"},
      {"LOWER.EXE", record("lower.qtv", "3\r\nsecret\r\n", fs::perms(0600)), "ok", "error 005"},
      {"DIR.EXE", [](const fs::path& p) { fs::create_directory(p); }, "error 005", "error 005"},
      {"FIFO.EXE", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "error 005",
       "error 005"},
      {"DEVICE.EXE",
       [](const fs::path& p) {
         ASSERT_EQ(::mknod(p.c_str(), S_IFCHR | 0644, ::makedev(1, 3)), 0) << std::strerror(errno);
       },
       "error 005", "error 005"},
      {"SOCKET.EXE",
       [](const fs::path& p) {
         const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         // The address was zeroed and one byte is held back, so the path stays terminated.
         std::strncpy(address.sun_path, p.c_str(), sizeof address.sun_path - 1);
         ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
         ::close(sock);  // the socket file stays
       },
       "error 005", "error 005"},
      {"DANGLING.EXE", [](const fs::path& p) { fs::create_symlink("NOWHERE", p); }, "error 002",
       "error 002"},
      {"LINKED.EXE",
       [&](const fs::path& p) {
         // The target's name has no program extension, so it adds no row. Its mode is set to 0644
         // for the other user, because access goes by the file the link leads to.
         write_bytes(p.parent_path() / "target", "6\r\nlinked\r\n");
         fs::permissions(p.parent_path() / "target", fs::perms(0644));
         fs::create_symlink("target", p);
       },
       "ok", "ok"},
      {"NONE.EXE", [](const fs::path&) {}, "absent", "absent"},
      {"PLAIN.EXE", record("PLAIN.QTV", "4\r\nfine\r\n", fs::perms(0644)), "ok", "ok"},
  };
  for (const case_& c : cases) {
    write(run_ / c.program, "MZ");
    // Swaps the four characters of the extension, so FIFO.EXE gives FIFO.QTV. The makers' own
    // ASSERTs return only from the maker, and this wrapper turns them into an end of the test.
    ASSERT_NO_FATAL_FAILURE(c.make(run_ / (c.program.substr(0, c.program.size() - 4) + ".QTV")));
  }
  const auto nobody = testing_support::editor_for_nobody(QUINTAVO_BINARY, root_, run_);
  std::vector<std::string> names_before;
  for (const auto& e : fs::directory_iterator(run_)) names_before.push_back(e.path().string());
  // Root goes first, so its checks have already run if the other user cannot be used and the test
  // skips.
  for (const bool root : {true, false}) {
    if (!root && !nobody.why_not.empty()) GTEST_SKIP() << nobody.why_not << "; not run as nobody";
    SCOPED_TRACE(root ? "as root" : "as nobody");
    const auto result = list({"--format=csv"}, {}, root ? script_options{} : as(nobody, root_));
    const auto rows = csv_rows(result.out);
    ASSERT_EQ(rows.size(), cases.size()) << result.out;
    for (const auto& row : rows) {
      // Rows are matched to cases by name, since readdir order need not be the order of the table.
      const auto c = std::find_if(cases.begin(), cases.end(),
                                  [&](const case_& k) { return k.program == row[0]; });
      ASSERT_NE(c, cases.end()) << row[0];
      EXPECT_EQ(row[4], root ? c->as_root : c->as_nobody) << row[0];
      if (row[4] != "ok") {
        // Joining the three fields checks at once that level, comment and record are all empty.
        EXPECT_EQ(row[1] + row[2] + row[3], "") << row[0] << ": nothing of a record shown";
      }
    }
    // The expected status is worked out from the printed rows because readdir order decides
    // whether the 002 or a 005 comes first.
    EXPECT_EQ(result.status, status_of_rows(rows)) << result.out;
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.err, "");
  }
  std::vector<std::string> names_after;
  for (const auto& e : fs::directory_iterator(run_)) names_after.push_back(e.path().string());
  EXPECT_EQ(names_after, names_before);
  EXPECT_EQ(read_bytes(run_ / "SECRET.QTV"), "3\r\nsecret\r\n");
  EXPECT_EQ(read_bytes(run_ / "PLAIN.QTV"), "4\r\nfine\r\n");
}

TEST_F(list_e2e, a_level_the_editor_would_refuse_is_invalid_with_the_level_as_loaded) {
  struct case_ {
    std::string program;
    std::string bytes;
    std::string level;  // as listed
    std::string status;
  };
  // Levels 0 to 10 are accepted, and "010" is read as decimal 10. 99999 wraps to a signed 16-bit
  // value, 99999 - 131072 = -31073, and is listed so.
  const std::vector<case_> cases = {
      {"ZERO.EXE", "0\r\n\r\n", "0", "ok"},
      {"TEN.EXE", "10\r\n\r\n", "10", "ok"},
      {"PADDED.EXE", "010\r\n\r\n", "10", "ok"},
      {"ELEVEN.EXE", "11\r\nover\r\n", "11", "invalid"},
      {"MINUS.EXE", "-1\r\nunder\r\n", "-1", "invalid"},
      {"WRAPPED.EXE", "99999\r\n\r\n", "-31073", "invalid"},
  };
  for (const case_& c : cases) {
    write(run_ / c.program, "MZ");
    write(run_ / (c.program.substr(0, c.program.size() - 4) + ".QTV"), c.bytes);
  }
  auto result = list({"--format=csv"});
  auto rows = csv_rows(result.out);
  ASSERT_EQ(rows.size(), cases.size()) << result.out;
  for (const case_& c : cases) {
    const auto row =
        std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r[0] == c.program; });
    ASSERT_NE(row, rows.end()) << c.program;
    EXPECT_EQ((*row)[1], c.level) << c.program;
    EXPECT_EQ((*row)[4], c.status) << c.program;
  }
  EXPECT_EQ(result.status, 1) << "only invalid levels failed";
  EXPECT_EQ(result.err, "");

  // A record that fails to load gives its number, wherever it comes among the invalid ones.
  write(run_ / "BAD.BAT", "@echo");
  // BAD.BAT comes in the last pass, after the three invalid EXE rows, and its 106 must still win
  // over their 1.
  write(run_ / "BAD.QTV", "x\r\n\r\n");
  result = list({"--format=json"});
  EXPECT_EQ(result.status, 106) << result.out;
  const json parsed = json::parse(result.out);
  ASSERT_EQ(parsed.size(), cases.size() + 1);
  for (const auto& object : parsed) {
    // An invalid row still shows its comment and record, unlike one that failed to load.
    if (object["program"] == "ELEVEN.EXE") {
      EXPECT_EQ(object["level"], 11);
      EXPECT_EQ(object["comment"], "over");
      EXPECT_EQ(object["record"], "ELEVEN.QTV");
      EXPECT_EQ(object["status"], "invalid");
    }
  }
}

TEST_F(list_e2e, a_run_directory_that_can_be_entered_but_not_read_is_error_5_not_empty) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root; not run";
  fill(run_);
  const auto nobody = testing_support::editor_for_nobody(QUINTAVO_BINARY, root_, root_);
  if (!nobody.why_not.empty()) GTEST_SKIP() << nobody.why_not << "; not run";
  ::chmod(run_.c_str(), 0711);
  // Mode 0711 lets the other user enter the directory but not read its names. The last two cases
  // show that this comes before any matching: a name that exists and one that does not both give
  // 5, not 2.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--format=json"},
                                             {"--format=csv"},
                                             {"--format=text"},
                                             {"BACKUP.EXE"},
                                             {"NOSUCH.EXE"}}) {
    SCOPED_TRACE(arguments[0]);
    const auto result = list(arguments, {}, as(nobody, root_));
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "quintavo: Runtime error 005 at reading directory " + run_.string() + "\n");
  }
}

TEST_F(list_e2e, each_name_that_matches_nothing_is_one_line_on_stderr_and_status_2) {
  fill(run_);
  struct case_ {
    std::vector<std::string> names;
    std::set<std::string> listed;
    std::vector<std::string> unmatched;
    int status;
  };
  // Unmatched names come back as typed, in the order given, while listed programs are upper-cased.
  // An unmatched name makes the status 2 even when other rows were listed.
  const std::vector<case_> cases = {
      {{"BACKUP.EXE", "NOSUCH.EXE"}, {"BACKUP.EXE"}, {"NOSUCH.EXE"}, 2},
      {{"nosuch.exe", "backup.exe", "Z*"}, {"BACKUP.EXE"}, {"nosuch.exe", "Z*"}, 2},
      {{"BAD.BAT", "NOSUCH.EXE"}, {"BAD.BAT"}, {"NOSUCH.EXE"}, 2},  // over the record's 106
      {{"BAD.BAT", "menu.*"}, {"BAD.BAT", "MENU.EXE", "MENU.COM"}, {}, 106},
      {{"NOSUCH.EXE", "NONE.COM"}, {}, {"NOSUCH.EXE", "NONE.COM"}, 2},
  };
  for (const case_& c : cases) {
    for (const char* format : {"--format=csv", "--format=json", "--format=text"}) {
      SCOPED_TRACE(::testing::PrintToString(c.names) + " " + format);
      std::vector<std::string> arguments = {format};
      arguments.insert(arguments.end(), c.names.begin(), c.names.end());
      const auto result = list(arguments);
      EXPECT_EQ(result.status, c.status);
      std::string err;
      for (const std::string& name : c.unmatched)
        err += "quintavo: no program file in " + run_.string() + " matches " + name + "\n";
      EXPECT_EQ(result.err, err);
      if (c.listed.empty()) {
        EXPECT_EQ(result.out, "");  // as before: nothing at all when nothing matched
        continue;
      }
      // Collected as a set, so that the three formats can be compared with one expectation
      // whatever the directory order.
      std::set<std::string> listed;
      if (std::string_view(format) == "--format=csv") {
        for (const auto& row : csv_rows(result.out)) listed.insert(row[0]);
      } else if (std::string_view(format) == "--format=json") {
        json parsed;
        ASSERT_NO_THROW(parsed = json::parse(result.out)) << result.out;
        for (const auto& object : parsed) listed.insert(object["program"].get<std::string>());
      } else {
        // The header is taken off first; in each row the program is the text up to the first
        // blank, which works because no name here contains one.
        std::istringstream in(result.out);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "PROGRAM        LEVEL  RECORD        STATUS     COMMENT");
        while (std::getline(in, line)) listed.insert(line.substr(0, line.find(' ')));
      }
      EXPECT_EQ(listed, c.listed) << result.out;
    }
  }
}

// The name columns take the longest program and the longest record the list shows: the longest
// program here has no record, so the record column stays narrower than the program column.
TEST_F(list_e2e, text_name_columns_are_as_wide_as_the_longest_program_and_record_shown) {
  write(run_ / "SHORT.EXE", "MZ");
  write(run_ / "short.qtv", "1\r\nshort\r\n");
  write(run_ / "A_MIDDLE_LENGTH_NAME.EXE", "MZ");
  write(run_ / "A_MIDDLE_LENGTH_NAME.QTV", "10\r\nmid\r\n");
  write(run_ / "THE_LONGEST_NAME_WITHOUT_ONE.BAT", "@echo");
  // The output goes to a pipe, so the wide name columns do not cause any comment to be cut.
  const auto result = list({});
  EXPECT_EQ(result.status, 0) << result.err;
  std::istringstream in(result.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4u) << result.out;
  const auto spaces = [](std::size_t n) { return std::string(n, ' '); };
  // The longest program has 32 characters, so LEVEL starts at 32 + 3 = 35, after PROGRAM and 28
  // blanks. The longest record has 24, so STATUS follows RECORD after 24 + 2 - 6 = 20 blanks.
  EXPECT_EQ(lines[0], "PROGRAM" + spaces(28) + "LEVEL  RECORD" + spaces(20) + "STATUS" + spaces(5) +
                          "COMMENT");
  // A set, because the two EXE rows come in readdir order; the BAT row's place is fixed by its
  // pass and checked on its own below.
  const std::set<std::string> rows(lines.begin() + 1, lines.end());
  // Levels are right-aligned to column 39, so "1" follows 30 blanks and "10" follows 14. The
  // absent row leaves level and record blank, 36 columns, and ends at its status.
  const std::set<std::string> expected = {
      "SHORT.EXE" + spaces(30) + "1  short.qtv" + spaces(17) + "ok" + spaces(9) + "short",
      "A_MIDDLE_LENGTH_NAME.EXE" + spaces(14) + "10  A_MIDDLE_LENGTH_NAME.QTV  ok" + spaces(9) +
          "mid",
      "THE_LONGEST_NAME_WITHOUT_ONE.BAT" + spaces(36) + "absent",
  };
  EXPECT_EQ(rows, expected) << result.out;
  EXPECT_EQ(lines[3].rfind("THE_LONGEST", 0), 0u) << "the .BAT pass comes last";
}

// -C (or --directory) names the run directory over OTHERRUN; the default missing, with neither
// naming one, gets a second line saying how.
TEST_F(list_e2e,
       the_directory_option_wins_over_otherrun_and_a_missing_default_says_how_to_name_one) {
  write(run_ / "BACKUP.EXE", "MZ");
  write(run_ / "BACKUP.QTV", "4\r\nold\r\n");
  const std::string listed =
      "program,level,comment,record,status\nBACKUP.EXE,4,old,BACKUP.QTV,ok\n";
  const std::string elsewhere = "OTHERRUN=" + (root_ / "elsewhere").string();
  const std::string missing = (root_ / "missing").string();
  const std::string no_default =
      "quintavo: Runtime error 003 at changing to directory \\sp\\otherrun\n"
      "quintavo: no run directory \\sp\\otherrun: set OTHERRUN or use -C DIR to name one\n";
  struct case_ {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    int status;
    std::string out;
    std::string err;
  };
  // The hint on a second line belongs to the default alone: a missing directory named by -C or
  // OTHERRUN gets one line. An empty OTHERRUN counts as not set and leads to the default too.
  const std::vector<case_> cases = {
      {{"-C", run_.string()}, {elsewhere}, 0, listed, ""},
      {{"--directory=" + run_.string()}, {elsewhere}, 0, listed, ""},
      {{"--directory", run_.string()}, {}, 0, listed, ""},
      {{"-C", missing},
       {"OTHERRUN=" + run_.string()},
       3,
       "",
       "quintavo: Runtime error 003 at changing to directory " + missing + "\n"},
      {{},
       {"OTHERRUN=" + missing},
       3,
       "",
       "quintavo: Runtime error 003 at changing to directory " + missing + "\n"},
      {{}, {}, 3, "", no_default},
      {{}, {"OTHERRUN="}, 3, "", no_default},
  };
  if (fs::exists("/sp")) GTEST_SKIP() << "/sp exists here, so the default run directory might too";
  for (const case_& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments) + " " +
                 ::testing::PrintToString(c.environment));
    // Calls run_quintavo() directly because list() always adds OTHERRUN, and some cases need it
    // missing or empty.
    std::vector<std::string> arguments = {"--list", "--format=csv"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    script_options options;
    options.environment = c.environment;
    const auto result = run_quintavo(arguments, options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}

}  // namespace
}  // namespace quintavo::e2e
