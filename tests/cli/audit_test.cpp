// SPDX-License-Identifier: GPL-3.0-or-later
// The pieces of the modes without a screen: the command line, name masks, the level and
// comment a script gives, and one row in each list format.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/list.h"
#include "cli/messages.h"
#include "cli/set.h"
#include "records/program_files.h"
#include "text/glyphs.h"

namespace quintavo {
namespace {

// The list's forms of one row as whole strings.
std::string text_row(const record_row& row, const text_style& style,
                     const text_columns& columns = {}) {
  // The append functions add to the string they are given, so starting from an empty one yields
  // exactly one row.
  std::string line;
  append_text_row(line, row, style, columns);
  return line;
}
std::string json_row(const record_row& row) {
  std::string object;
  append_json_row(object, row);
  return object;
}

// Puts the program name in front, as argv[0] is in a real call. The pointers are collected only
// after that insert, because inserting moves the strings; they stay valid until the parse returns,
// since words is this function's own copy.
command_line parse(std::vector<std::string> words) {
  words.insert(words.begin(), "quintavo");
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  return parse_command_line(static_cast<int>(argv.size()), argv.data());
}

// A line without a mode option is a walk, and the mode option may stand before or after the
// operands. Two different modes together are an error, while the same one repeated, as in "-h
// --help", is accepted. An operand with a slash is refused as a program name, but the comment of
// --set may hold one, as "a/b" does.
TEST(command_line_parse, modes_operands_and_usage_errors) {
  struct case_ {
    std::vector<std::string> words;
    run_mode mode;
    std::vector<std::string> operands;
    // Text is the default, so a row names a format only where another one is expected.
    list_format format = list_format::text;
  };
  // A word of a dash and a digit is an operand, not an option: "-1", "-5 days" and "-1.EXE" all
  // pass through. In "GAME.EXE --set -12 -n" the level is therefore -12, while -n is still read as
  // an option and leaves the operands. The parser does not judge the level's range; that is left
  // to parse_set_level. After "--" every word is an operand, even "--list" or "-C". Long options
  // may be shortened while they stay unique, as "--li" and "--fo=json" show.
  const std::vector<case_> cases = {
      {{}, run_mode::walk, {}},
      {{"DOOR*.EXE", "menu.com"}, run_mode::walk, {"DOOR*.EXE", "menu.com"}},
      {{"--", "-odd.exe"}, run_mode::walk, {"-odd.exe"}},
      {{"--list"}, run_mode::list, {}},
      {{"--format=csv", "--list", "A*"}, run_mode::list, {"A*"}, list_format::csv},
      {{"--list", "--format=json"}, run_mode::list, {}, list_format::json},
      {{"--set", "A.EXE", "3"}, run_mode::set, {"A.EXE", "3"}},
      {{"--set", "--", "A.EXE", "3", "-x"}, run_mode::set, {"A.EXE", "3", "-x"}},
      {{"--set", "A.EXE", "3", "--", "--list"}, run_mode::set, {"A.EXE", "3", "--list"}},
      {{"--check"}, run_mode::check, {}},
      {{"--check", "--format=json", "A*", "menu.com"},
       run_mode::check,
       {"A*", "menu.com"},
       list_format::json},
      {{"--format=text", "--check"}, run_mode::check, {}},
      {{"--check", "--format=csv"}, run_mode::usage_error, {}},
      {{"--check", "--list"}, run_mode::usage_error, {}},
      {{"--set", "A.EXE", "1", "--check"}, run_mode::usage_error, {}},
      {{"--check", "run/A.EXE"}, run_mode::usage_error, {}},
      {{"--help"}, run_mode::help, {}},
      {{"--help", "--help"}, run_mode::help, {}},
      {{"-h", "--help"}, run_mode::help, {}},
      {{"--version"}, run_mode::version, {}},
      {{"-x"}, run_mode::usage_error, {}},
      {{"-"}, run_mode::usage_error, {}},
      {{"--list", "--set", "A", "1"}, run_mode::usage_error, {}},
      {{"--format=csv"}, run_mode::usage_error, {}},
      {{"--list", "--format=xml"}, run_mode::usage_error, {}},
      {{"--list", "--format"}, run_mode::usage_error, {}},
      {{"--set", "A.EXE"}, run_mode::usage_error, {}},
      {{"--set", "A.EXE", "1", "c", "d"}, run_mode::usage_error, {}},
      {{"--help", "--list"}, run_mode::usage_error, {}},
      {{"A.EXE", "--version"}, run_mode::usage_error, {}},
      {{"run/A.EXE"}, run_mode::usage_error, {}},
      {{"--list", "A.EXE", "/x/B*"}, run_mode::usage_error, {}},
      {{"--set", "../A.EXE", "1"}, run_mode::usage_error, {}},
      {{"--set", "A.EXE", "1", "a/b"}, run_mode::set, {"A.EXE", "1", "a/b"}},
      {{"--list", "--format", "csv"}, run_mode::list, {}, list_format::csv},
      {{"--list", "--fo=json", "B*"}, run_mode::list, {"B*"}, list_format::json},
      {{"--li"}, run_mode::list, {}},
      {{"-h"}, run_mode::help, {}},
      {{"-V"}, run_mode::version, {}},
      {{"--set", "GAME.EXE", "-1"}, run_mode::set, {"GAME.EXE", "-1"}},
      {{"--set", "GAME.EXE", "3", "-5 days"}, run_mode::set, {"GAME.EXE", "3", "-5 days"}},
      {{"GAME.EXE", "--set", "-12", "-n"}, run_mode::set, {"GAME.EXE", "-12"}},
      {{"--set", "*.BAT", "2"}, run_mode::set, {"*.BAT", "2"}},
      {{"--check", "A*", "--format=json"}, run_mode::check, {"A*"}, list_format::json},
      {{"--apply", "-"}, run_mode::apply, {}},
      {{"--apply=rows.csv", "--diff", "--format", "json"}, run_mode::apply, {}, list_format::json},
      {{"--apply", "-", "--dry-run", "--format=text"}, run_mode::apply, {}},
      {{"-C", "/srv/run", "A.EXE"}, run_mode::walk, {"A.EXE"}},
      {{"--list", "-C/srv/run"}, run_mode::list, {}},
      {{"--", "-C", "x"}, run_mode::walk, {"-C", "x"}},
      {{"-1.EXE"}, run_mode::walk, {"-1.EXE"}},
      {{"--set", "--", "A.EXE", "3", "--diff"}, run_mode::set, {"A.EXE", "3", "--diff"}},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const command_line got = parse(c.words);
    EXPECT_EQ(got.mode, c.mode);
    // After a usage error only the mode is compared; the operands and format are not part of what
    // the parser promises then.
    if (c.mode != run_mode::usage_error) {
      EXPECT_EQ(got.operands, c.operands);
      EXPECT_EQ(got.format, c.format);
    }
  }
}

TEST(command_line_parse, the_options_values_and_flags) {
  struct case_ {
    std::vector<std::string> words;
    // Empty when no directory was given, which differs from an empty name: that one is a usage
    // error.
    std::optional<std::string> directory;
    std::string apply_file;
    bool dry_run;
    bool diff;
  };
  // The last directory wins, so "-C /a" followed by "--directory=/b" gives "/b". Short options can
  // be joined: "-nC /run" sets the dry run and takes "/run" as the directory. A value is taken as
  // it stands even when it looks like an option, so "--apply=--diff" names a file "--diff" and
  // leaves the diff flag off.
  for (const case_& c : std::vector<case_>{
           {{"--list"}, std::nullopt, "", false, false},
           {{"-C", "/a", "--list", "--directory=/b"}, "/b", "", false, false},
           {{"--directory", "-1"}, "-1", "", false, false},
           {{"--apply", "-", "-nC", "/run", "--diff"}, "/run", "-", true, true},
           {{"--set", "-n", "A", "1"}, std::nullopt, "", true, false},
           {{"--apply=--diff"}, std::nullopt, "--diff", false, false},
           {{"--apply", "-7.csv", "--dry"}, std::nullopt, "-7.csv", true, false},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const command_line got = parse(c.words);
    EXPECT_NE(got.mode, run_mode::usage_error) << got.problem;
    EXPECT_EQ(got.directory, c.directory);
    EXPECT_EQ(got.apply_file, c.apply_file);
    EXPECT_EQ(got.dry_run, c.dry_run);
    EXPECT_EQ(got.diff, c.diff);
  }
}

// A wrong option is named as the core utilities name it; any other wrong use says what is wrong.
TEST(command_line_parse, what_a_usage_error_says) {
  struct case_ {
    std::vector<std::string> words;
    std::string problem;
    // True when the option itself is at fault: unknown, ambiguous, lacking its argument or given
    // one it does not take. False when each option is good alone but the combination, value or
    // operands are not.
    bool wrong_option;
  };
  // The escape byte in an unknown option is shown as \x1B, so the message cannot drive the
  // terminal. "--d" begins three options, and all three are listed. An empty directory is reported
  // under -C even when it was given as --directory=. Where csv is refused the message names the
  // option that rules it out, so --set with --dry-run names --dry-run.
  for (const case_& c : std::vector<case_>{
           {{"--dry-run-x"}, "unrecognized option '--dry-run-x'", true},
           {{"--bogus=1", "--list"}, "unrecognized option '--bogus=1'", true},
           {{"--list", "--\x1b[2J"}, "unrecognized option '--\\x1B[2J'", true},
           {{"-x"}, "invalid option -- 'x'", true},
           {{"-nx", "--set", "A", "1"}, "invalid option -- 'x'", true},
           {{"--list", "--format"}, "option '--format' requires an argument", true},
           {{"--list", "-C"}, "option requires an argument -- 'C'", true},
           {{"--list=yes"}, "option '--list' doesn't allow an argument", true},
           {{"--d", "--list"},
            "option '--d' is ambiguous; possibilities: '--directory' '--dry-run' '--diff'",
            true},
           {{"--list", "--set", "A", "1"}, "--list and --set do not go together", false},
           {{"--apply", "-", "--check"}, "--apply and --check do not go together", false},
           {{"--help", "--version"}, "--help and --version do not go together", false},
           {{"--help", "-C", "x"}, "--help goes alone", false},
           {{"A.EXE", "-V"}, "--version goes alone", false},
           {{"--format=csv"}, "--format goes with --list, --check, --diff or --dry-run", false},
           {{"--set", "--format=json", "A", "1"},
            "--format goes with --list, --check, --diff or --dry-run",
            false},
           {{"--set", "--diff", "--format=csv", "A", "1"},
            "--diff writes text or json, not csv",
            false},
           {{"--set", "--dry-run", "--format=csv", "A", "1"},
            "--dry-run writes text or json, not csv",
            false},
           {{"--apply", "-", "-n", "--format=csv"},
            "--dry-run writes text or json, not csv",
            false},
           {{"-C", "", "--list"}, "-C names no directory: DIR is empty", false},
           {{"--directory=", "A.EXE"}, "-C names no directory: DIR is empty", false},
           {{"--check", "--format=csv"}, "--check writes text or json, not csv", false},
           {{"--list", "--format=xml"},
            "unknown format 'xml'; the formats are text, csv and json",
            false},
           {{"--list", "--diff"}, "--diff goes with --set, --apply or --remove", false},
           {{"-n", "A.EXE"}, "--dry-run goes with --set, --apply or --remove", false},
           {{"--set", "A.EXE", "1", "--exit-code"}, "--exit-code goes with --dry-run", false},
           {{"--list", "--orphans"}, "--orphans goes with --remove", false},
           {{"--list", "--quiet"}, "--quiet goes with --check", false},
           {{"--remove"}, "--remove takes PROGRAM... (names or wildcards) or --orphans", false},
           {{"--remove", "--orphans", "A.EXE"},
            "--remove --orphans takes no PROGRAM: name the programs in a run of their own",
            false},
           {{"--remove", "-C", "/tmp", "../A.EXE"},
            "a program is named without a directory (-C or OTHERRUN names the run directory): "
            "../A.EXE",
            false},
           {{"--apply", "-", "A.EXE"},
            "--apply takes its changes from FILE alone, not from A.EXE",
            false},
           {{"--set", "A.EXE"}, "--set takes PROGRAM LEVEL and an optional COMMENT", false},
           {{"-"}, "'-' names no program file", false},
           {{"--check", "run/A*"},
            "a program is named without a directory (-C or OTHERRUN names the run directory): "
            "run/A*",
            false},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    const command_line got = parse(c.words);
    EXPECT_EQ(got.mode, run_mode::usage_error);
    // The whole text is compared, so any change of wording in the parser must be made here too.
    EXPECT_EQ(got.problem, c.problem);
    EXPECT_EQ(got.wrong_option, c.wrong_option);
  }
}

TEST(dos_wildcard, star_and_question_mark_ignoring_case) {
  struct case_ {
    const char* mask;
    const char* name;
    bool matches;
  };
  for (const case_& c : std::vector<case_>{
           {"DOOR*.EXE", "DOOR1.EXE", true},
           {"door*.exe", "DOOR.EXE", true},
           {"DOOR*.EXE", "DOOR1.COM", false},
           {"*.BAT", "A.B.BAT", true},
           {"*.BAT", "BAT", false},
           {"?.EXE", "A.EXE", true},
           {"?.EXE", "AB.EXE", false},
           {"??.EXE", "A.EXE", false},
           {"*", "ANY.COM", true},
           {"*.*", "NODOT", true},
           {"A*B*C", "AXXBYYC", true},
           {"A*B*C", "AXXBYYCD", false},
           {"*X*", "ABC.EXE", true},
           {"*Z*", "ABC.EXE", false},
           {"", "A.EXE", false},
           {"MENU.COM", "menu.com", true},
           {"MENU.CO", "MENU.COM", false},
           {"**.EXE", "A.EXE", true},
       }) {
    EXPECT_EQ(matches_dos_wildcard(c.mask, c.name), c.matches) << c.mask << " " << c.name;
  }
  // No masks at all admit every name; otherwise one matching mask is enough. "BXX.COM" fails both
  // masks because "B?.COM" has room for one character after the B, and "BX.COM" fits it.
  EXPECT_TRUE(program_masks().admits("ANY.EXE"));
  EXPECT_FALSE(program_masks({"A*", "B?.COM"}).admits("BXX.COM"));
  EXPECT_TRUE(program_masks({"A*", "B?.COM"}).admits("BX.COM"));
}

TEST(program_names, a_search_takes_the_extension_after_the_last_dot_ignoring_case) {
  struct case_ {
    const char* pattern;
    const char* name;
    bool taken;
  };
  // Unlike a plain wildcard match, a search never takes the directory entries "." and "..", even
  // for "*" or "*.*". The extension is what follows the last dot, so "GAME.EXE.BAK" is no match
  // for "*.exe" while "A.B.EXE" is.
  for (const case_& c : std::vector<case_>{
           {"*.exe", "GAME.EXE", true},
           {"*.exe", "game.Exe", true},
           {"*.exe", "GAME.EXE.BAK", false},
           {"*.exe", "A.B.EXE", true},
           {"*.exe", "EXE", false},
           {"*", "ANY", true},
           {"*.*", "NODOT", true},
           {"*", "..", false},
           {"*.*", ".", false},
           {"menu.qtv", "MENU.QTV", true},
           {"menu.qtv", "MENU.QTVX", false},
       }) {
    EXPECT_EQ(search_takes(c.pattern, c.name), c.taken) << c.pattern << " " << c.name;
  }
  EXPECT_TRUE(is_program_name("A.COM"));
  // A leading dot does not matter, since only the last extension decides, in either case of
  // letters.
  EXPECT_TRUE(is_program_name(".HIDDEN.bat"));
  EXPECT_FALSE(is_program_name("A.QTV"));
  EXPECT_FALSE(is_program_name("README"));
}

TEST(set_level, plain_decimal_from_0_to_10) {
  // Here -1 stands for a refusal, which cannot be confused with an accepted level because those
  // run from 0 to 10. Leading zeros are allowed, so "0010" is 10, but signs, spaces and other
  // notations are not: "-0" is refused although its value would be in range. The last entry is too
  // long for an int and must be refused, not wrapped round.
  for (const auto& [text, level] :
       std::vector<std::pair<std::string, int>>{{"0", 0},
                                                {"7", 7},
                                                {"10", 10},
                                                {"05", 5},
                                                {"0010", 10},
                                                {"11", -1},
                                                {"", -1},
                                                {"+5", -1},
                                                {"-0", -1},
                                                {" 5", -1},
                                                {"5 ", -1},
                                                {"$A", -1},
                                                {"0x5", -1},
                                                {"5.0", -1},
                                                {"99999999999999999999999", -1}}) {
    const auto got = parse_set_level(text);
    // The brackets make an empty text or a stray space visible in the failure message.
    EXPECT_EQ(got ? *got : -1, level) << "[" << text << "]";
  }
}

TEST(typed_comment, cp437_characters_without_controls) {
  struct case_ {
    std::string utf8;
    std::string cp437;  // when accepted
    // A part of the expected message, or empty when the text is accepted.
    std::string problem;
  };
  // Accepted text is turned into one CP437 byte per character: the accented o becomes A2, the two
  // shades B0 and DB, and the no-break space FF. Positions in the messages count characters from
  // 1, not bytes, so the tab in "a\tb" is at character 2. A glyph such as U+263A does have a CP437
  // byte, but that byte is a control character, so it gets its own message, different from the one
  // for U+20AC, which has no byte at all.
  for (const case_& c : std::vector<case_>{
           {"plain, text", "plain, text", ""},
           {"B\u00f3r \u2591\u2588 \u00a0", "B\xa2r \xb0\xdb \xff", ""},
           {"", "", ""},
           {"a\tb", "", "control character (U+0009) at character 2"},
           {"\u007f", "", "control character (U+007F)"},
           {"\u0085", "", "control character (U+0085)"},
           // The glyphs of control bytes are no typed characters.
           {"\u263a", "",
            "holds U+263A at character 1, the glyph of control character 1; control characters "
            "are refused in a comment"},
           {"ok \u2302", "",
            "holds U+2302 at character 4, the glyph of control character 127; control "
            "characters are refused in a comment"},
           {"\u25d9", "", "the glyph of control character 10;"},
           {"\u20ac", "", "holds U+20AC, which CP437 cannot show, at character 1"},
           {"\xc3", "", "not valid UTF-8"},
           {"\xed\xa0\x80", "", "not valid UTF-8"},  // a surrogate
           {"\xc0\xaf", "", "not valid UTF-8"},      // overlong
       }) {
    SCOPED_TRACE(c.utf8);
    const typed_text got = utf8_as_typed_cp437(c.utf8);
    if (c.problem.empty()) {
      EXPECT_EQ(got.problem, "");
      EXPECT_EQ(got.cp437, c.cp437);
    } else {
      // Only a part of the message is looked for, so a row can leave out the wording around it.
      EXPECT_NE(got.problem.find(c.problem), std::string::npos) << got.problem;
    }
  }
  // Three accented letters are six bytes of UTF-8, but the count is of characters.
  EXPECT_EQ(utf8_as_typed_cp437("\u00e9\u00e9\u00e9").characters, 3u);
}

TEST(glyphs, every_byte_shows_as_its_glyph_and_reads_back) {
  std::string all;
  // Byte 0 is left out because it shows as a space, as the last check here has it, and a space
  // reads back as byte 32.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string shown = glyphs_as_utf8(all);
  EXPECT_EQ(utf8_as_glyph_bytes(shown), all);
  // The length is given because the string starts with a zero byte, which would otherwise end it
  // at once.
  EXPECT_EQ(glyphs_as_utf8(std::string("\x00\x1b\x7f\x9b", 4)), " \u2190\u2302\u00a2");
}

// The comment holds both a comma and quotes, so one row exercises the quoting of CSV and of JSON.
const record_row ok_row{"MENU.COM", 2, "menu, \"main\"", "menu.qtv", 0};
// No level and error number 0 together mean that there is no record; the row below has a number
// other than 0, which means that reading it failed.
const record_row absent_row{"CHESS.EXE", {}, {}, {}, 0};
const record_row failed_row{"BAD.BAT", {}, {}, {}, 106};

TEST(list_rows, the_status_says_whether_the_editor_would_take_the_level_loaded) {
  struct case_ {
    record_row row;
    std::string status;
    record_state state;
  };
  // A number other than 0 in the last field makes the row failed, and it is padded to three
  // digits, so 5 reads "error 005". With 0 there, a missing level means absent. A level from 0 to
  // 10 is ok, and anything outside, negative values included, is invalid.
  for (const case_& c : std::vector<case_>{
           {{"A.EXE", 0, "", "A.QTV", 0}, "ok", record_state::ok},
           {{"A.EXE", 10, "", "A.QTV", 0}, "ok", record_state::ok},
           {{"A.EXE", 11, "", "A.QTV", 0}, "invalid", record_state::invalid},
           {{"A.EXE", -1, "", "A.QTV", 0}, "invalid", record_state::invalid},
           {{"A.EXE", -31073, "", "A.QTV", 0}, "invalid", record_state::invalid},
           {{"A.EXE", {}, {}, {}, 0}, "absent", record_state::absent},
           {{"A.EXE", {}, {}, {}, 5}, "error 005", record_state::failed},
           {{"A.EXE", {}, {}, {}, 106}, "error 106", record_state::failed},
       }) {
    SCOPED_TRACE(c.status + " " + (c.row.level ? std::to_string(*c.row.level) : "-"));
    EXPECT_EQ(c.row.status(), c.status);
    EXPECT_EQ(c.row.state(), c.state);
  }
  // The level stays as loaded in every format.
  const record_row invalid_row{"A.EXE", 11, "x", "A.QTV", 0};
  EXPECT_EQ(csv_row(invalid_row), "A.EXE,11,x,A.QTV,invalid\n");
  EXPECT_EQ(json_row(invalid_row),
            R"({"program":"A.EXE","level":11,"comment":"x","record":"A.QTV","status":"invalid"})");
  // The colour codes take no room in the column: "invalid" is seven characters, and four spaces
  // follow the reset, so the comment starts where it would in a row without colour.
  EXPECT_EQ(text_row(invalid_row, {true, true}),
            "A.EXE             11  A.QTV         \x1b[1;31minvalid\x1b[0m    x\n");
}

TEST(named_arguments, each_name_that_no_program_met_matches_is_one_line) {
  struct case_ {
    std::vector<std::string> arguments;
    std::vector<std::string> met;
    // Names in argument order, with repeats kept: "A.EXE" given twice and never met is reported
    // twice.
    std::vector<std::string> unmatched;  // as the message shows them (outside UTF-8 here)
  };
  // An argument may use a wildcard, ignore case or name a control byte by its glyph. U+263A is the
  // glyph of byte 01, so it matches "\x01.EXE" but not "\x02.EXE"; left unmatched, its three UTF-8
  // bytes are printed as escapes.
  for (const case_& c : std::vector<case_>{
           {{"A.EXE", "NOSUCH.EXE"}, {"A.EXE", "B.EXE"}, {"NOSUCH.EXE"}},
           {{"a.exe", "b*"}, {"A.EXE", "BB.COM"}, {}},
           {{"X*", "Y?.BAT", "A.EXE"}, {"A.EXE"}, {"X*", "Y?.BAT"}},
           {{"A.EXE", "A.EXE"}, {}, {"A.EXE", "A.EXE"}},
           {{"\u263a.EXE"}, {"\x01.EXE"}, {}},  // named by the glyph the screen shows
           {{"\u263a.EXE"}, {"\x02.EXE"}, {"\\xE2\\x98\\xBA.EXE"}},
       }) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const named_programs named = name_programs(c.arguments);
    unmatched_programs unmatched(named);
    // Every program found has to be reported before empty() or outcome() is asked, because a name
    // counts as unmatched until then.
    for (const std::string& program : c.met) unmatched.met(program);
    EXPECT_EQ(unmatched.empty(), c.unmatched.empty());
    std::string lines;
    for (const std::string& name : c.unmatched) {
      if (!lines.empty()) lines += '\n';
      lines += "no program file in /run matches " + name;
    }
    const mode_outcome outcome = unmatched.outcome("/run");
    // The outcome is a wrong argument with status 2 even for the rows where every name matched,
    // and its message is then empty. A caller therefore has to ask empty() first.
    EXPECT_EQ(outcome.status(), 2);
    EXPECT_EQ(outcome.end, mode_end::wrong_argument);
    EXPECT_EQ(outcome.message, lines);
  }
}

TEST(list_rows, csv_quotes_only_what_needs_it) {
  // The comma forces the quotes round the field, and each quote inside it is doubled.
  EXPECT_EQ(csv_row(ok_row), "MENU.COM,2,\"menu, \"\"main\"\"\",menu.qtv,ok\n");
  // Missing level, comment and record leave empty fields, so each row keeps five fields and the
  // status stays in the last one.
  EXPECT_EQ(csv_row(absent_row), "CHESS.EXE,,,,absent\n");
  EXPECT_EQ(csv_row(failed_row), "BAD.BAT,,,,error 106\n");
  // The line feed and carriage return are written as their glyphs, so a comment cannot break the
  // row in two and needs no quotes.
  EXPECT_EQ(csv_row({"A.EXE", -32768, std::string("\x0a\x0d", 2), "A.QTV", 0}),
            "A.EXE,-32768,\u25d9\u266a,A.QTV,invalid\n");
}

TEST(list_rows, json_has_the_five_keys_with_nulls_for_what_is_missing) {
  EXPECT_EQ(
      json_row(ok_row),
      R"({"program":"MENU.COM","level":2,"comment":"menu, \"main\"","record":"menu.qtv","status":"ok"})");
  // What is missing is written as null, which keeps a record that could not be read apart from one
  // with an empty comment.
  EXPECT_EQ(
      json_row(failed_row),
      R"({"program":"BAD.BAT","level":null,"comment":null,"record":null,"status":"error 106"})");
  // Read back through the library, to show that the escaped backslash and the glyph in the name
  // survive. The zero byte arrives as a space, and the length 2 keeps it from ending the string.
  const auto parsed =
      nlohmann::json::parse(json_row({"\x01.EXE", 1, std::string("\x00\\", 2), "\x01.QTV", 0}));
  EXPECT_EQ(parsed["program"], "\u263a.EXE");
  EXPECT_EQ(parsed["comment"], " \\");
}

// The findings of --check went through the JSON library once and are written by hand now: a
// string must come out byte for byte as it wrote it: every glyph a name can show, every ASCII
// byte as itself, and characters beyond the glyphs (the line and paragraph separators among them).
TEST(list_rows, a_json_string_is_written_byte_for_byte_as_the_json_library_writes_it) {
  std::vector<std::string> texts = {"", "\"\\/", "\u2028\u2029\ufeff\ufffd\U0001f600"};
  std::string every_byte;
  std::string ascii;
  for (int b = 0; b < 256; ++b) {
    every_byte += static_cast<char>(b);
    // Bytes below 128 are valid UTF-8 as they stand, so they go in raw, control characters
    // included. Higher bytes alone would be invalid and make the strict library writer throw, so
    // they are tested only through their glyphs.
    if (b < 128) ascii += static_cast<char>(b);
    // The quote and backslash behind each glyph show that writing one character does not upset the
    // escaping of the next.
    texts.push_back(glyphs_as_utf8(std::string(1, static_cast<char>(b)) + "a\"b\\"));
  }
  texts.push_back(glyphs_as_utf8(every_byte));
  texts.push_back(ascii);
  for (const std::string& text : texts) {
    std::string written;
    append_json_string(written, text);
    EXPECT_EQ(written,
              nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict));
  }
}

TEST(list_rows, text_columns_cut_and_colours) {
  // The first flag allows glyphs beyond ASCII and the second turns colour on.
  const text_style plain{true, false};
  EXPECT_EQ(text_header(plain), "PROGRAM        LEVEL  RECORD        STATUS     COMMENT\n");
  EXPECT_EQ(text_row(ok_row, plain),
            "MENU.COM           2  menu.qtv      ok         menu, \"main\"\n");
  EXPECT_EQ(text_row(absent_row, plain), "CHESS.EXE                           absent\n");
  // The columns before the comment take 47 places, which leaves 33 of an 80-column line. Forty
  // characters are cut to 32 and an ellipsis, while the 33 of the next check just fit and stay
  // whole. The level -32768 fills its column of six.
  EXPECT_EQ(text_row({"A.EXE", -32768, std::string(40, 'c'), "A.QTV", 0}, plain),
            "A.EXE         -32768  A.QTV         invalid    " + std::string(32, 'c') + "\u2026\n");
  EXPECT_EQ(text_row({"A.EXE", 1, std::string(33, 'c'), "A.QTV", 0}, plain),
            "A.EXE              1  A.QTV         ok         " + std::string(33, 'c') + "\n");
  // A name longer than its column pushes the row on; the comment keeps eight columns at least.
  const std::string long_name(70, 'N');
  // The names already run past the line, so the comment gets its least width of eight: seven
  // characters and the ellipsis.
  EXPECT_EQ(text_row({long_name + ".EXE", 1, std::string(20, 'c'), long_name + ".QTV", 0}, plain),
            long_name + ".EXE  1  " + long_name + ".QTV  ok  " + std::string(7, 'c') + "\u2026\n");
  const text_style ascii{false, false};
  // Without glyphs, each byte outside printable ASCII is written as a four-character escape.
  EXPECT_EQ(text_row({"A.EXE", 1, "\x1b\xb0ok", "A.QTV", 0}, ascii),
            "A.EXE              1  A.QTV         ok         \\x1B\\xB0ok\n");
  // Columns sized to longer names: every row starts its level, record and status alike.
  const text_columns wide{20, 15};
  EXPECT_EQ(text_header(plain, wide),
            "PROGRAM                LEVEL  RECORD           STATUS     COMMENT\n");
  EXPECT_EQ(text_row(ok_row, plain, wide),
            "MENU.COM                   2  menu.qtv         ok         menu, \"main\"\n");
  EXPECT_EQ(text_row({"TWENTY_CHARACTERS.EX", 10, "c", "TWENTY_CHAR.QTV", 0}, plain, wide),
            "TWENTY_CHARACTERS.EX      10  TWENTY_CHAR.QTV  ok         c\n");
  // The empty level and record are padded so that the status keeps its column, but nothing is
  // padded after the last word.
  EXPECT_EQ(text_row(absent_row, plain, wide),
            "CHESS.EXE                                      absent\n");
  // The width is counted as shown, not in bytes: two escapes of four and two letters make 10,
  // while as glyphs the same four bytes take 4.
  EXPECT_EQ(shown_columns("\x1b\xb0ok", ascii), 10u);
  EXPECT_EQ(shown_columns("\x1b\xb0ok", plain), 4u);
  // With colour the header is bold, an error bold red and an absent record yellow. Each is reset
  // straight after the text, so the colour does not run into what follows.
  const text_style colour{true, true};
  EXPECT_EQ(text_header(colour),
            "\x1b[1mPROGRAM        LEVEL  RECORD        STATUS     COMMENT\x1b[0m\n");
  EXPECT_EQ(text_row(failed_row, colour),
            "BAD.BAT                             \x1b[1;31merror 106\x1b[0m\n");
  EXPECT_EQ(text_row(absent_row, colour),
            "CHESS.EXE                           \x1b[33mabsent\x1b[0m\n");
}

}  // namespace
}  // namespace quintavo
