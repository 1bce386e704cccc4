// SPDX-License-Identifier: GPL-3.0-or-later
// The table of modes against what documents it: the man page's options and its table of exit
// statuses name exactly what the table holds, and --help and the completion's words come from it.
#include "cli/modes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/help_text.h"

namespace quintavo {
namespace {

// QUINTAVO_SOURCE_DIR comes from the build as a string. A page that cannot be opened reads as
// empty, which the tests catch by asserting that the section or table they took from it is not
// empty.
std::string man_page() {
  std::ifstream in(std::string(QUINTAVO_SOURCE_DIR) + "/man/quintavo.1");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of a section, from ".SH NAME" to the next ".SH".
std::vector<std::string> section(const std::string& page, const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(page);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // A heading must match whole: for OPTIONS, the line .SH OPTIONS turns collecting on and the
    // next heading turns it off. Headings are not returned, and a missing section gives no lines.
    if (line.starts_with(".SH "))
      inside = line == ".SH " + name;
    else if (inside)
      lines.push_back(line);
  }
  return lines;
}

// Undoes escaped hyphens and font changes, so \fB\-\-list\fR becomes --list. The repeated search
// from the start ends because no replacement contains what is sought.
std::string unescaped(std::string text) {
  for (const auto& [from, to] : {std::pair{"\\-", "-"}, std::pair{"\\fI", ""},
                                 std::pair{"\\fR", ""}, std::pair{"\\fB", ""}}) {
    for (std::size_t at; (at = text.find(from)) != std::string::npos;)
      text.replace(at, std::string(from).size(), to);
  }
  return text;
}

TEST(mode_table, the_man_page_names_every_option_of_the_table_and_no_other) {
  std::set<std::string> documented;
  const std::vector<std::string> lines = section(man_page(), "OPTIONS");
  ASSERT_FALSE(lines.empty()) << "no OPTIONS section";
  const std::regex long_option("--[a-z][a-z-]*");
  // The hyphen must follow the start, a space or a quote, which keeps the second hyphen of a long
  // option from counting, and \b stops -ab from being read as -a. The letter is the second group.
  const std::regex short_option("(^|[ \"])-([A-Za-z])\\b");
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != ".TP") continue;
    const std::string tag = unescaped(lines[i + 1]);
    if (tag == ".B --") documented.insert("--");
    for (std::sregex_iterator m(tag.begin(), tag.end(), long_option), end; m != end; ++m)
      documented.insert(m->str());
    for (std::sregex_iterator m(tag.begin(), tag.end(), short_option), end; m != end; ++m)
      documented.insert("-" + (*m)[2].str());
  }
  std::set<std::string> table;
  for (const mode_entry& mode : mode_table()) {
    // The editor has no option of its own and hidden modes stay undocumented, so neither may be
    // expected in the page.
    if (mode.hidden || mode.option.empty()) continue;
    table.insert(std::string(mode.option));
    if (mode.short_option != 0) table.insert(std::string("-") + mode.short_option);
  }
  for (const option_entry& option : option_table()) {
    table.insert(std::string(option.name));
    if (option.short_option != 0) table.insert(std::string("-") + option.short_option);
  }
  EXPECT_EQ(documented, table);
}

// The tables of EXIT STATUS: a column a mode (--set and --apply share one), a row a status; a
// cell spanning the modes is every mode's of its table, a dash none's.
std::map<std::string, std::set<std::string>> documented_statuses() {
  std::map<std::string, std::set<std::string>>
      statuses;  // mode's option ("" the editor) -> statuses
  const std::vector<std::string> lines = section(man_page(), "EXIT STATUS");
  std::vector<std::vector<std::string>> columns;  // the modes of each column past the first
  bool in_table = false;
  bool spans = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == ".TS") {
      in_table = true;
      spans = false;
      columns.clear();
    }
    if (line == ".TE") in_table = false;
    if (!in_table || line == ".TS" || line == "_" || line == ".T&") continue;
    if (line.ends_with(".") && line.find('\t') == std::string::npos) {
      spans = line.find(" s") != std::string::npos;
      continue;
    }
    std::vector<std::string> cells;
    std::istringstream row(line);
    for (std::string cell; std::getline(row, cell, '\t');) cells.push_back(unescaped(cell));
    // A text block (T{ ... T}) as the last cell: its lines, joined, are that cell's text.
    if (cells.size() > 1 && cells.back() == "T{") {
      std::string text;
      while (i + 1 < lines.size() && lines[i + 1] != "T}")
        text += (text.empty() ? "" : " ") + unescaped(lines[++i]);
      ++i;
      cells.back() = text;
    }
    if (cells.empty()) continue;
    if (cells[0] == "Status") {
      for (std::size_t c = 1; c < cells.size(); ++c) {
        std::vector<std::string> modes;
        std::istringstream names(cells[c]);
        for (std::string name; std::getline(names, name, ',');) {
          name.erase(0, name.find_first_not_of(' '));
          modes.push_back(name == "editor" ? "" : name);
        }
        columns.push_back(modes);
      }
      continue;
    }
    for (std::size_t c = 1; c < cells.size() && c <= columns.size(); ++c) {
      if (cells[c].empty() || cells[c] == "\\(em") continue;
      for (std::size_t every = spans ? 0 : c - 1; every < (spans ? columns.size() : c); ++every) {
        for (const std::string& mode : columns[every]) statuses[mode].insert(cells[0]);
      }
    }
  }
  return statuses;
}

TEST(mode_table, the_man_pages_exit_statuses_are_the_tables) {
  const auto documented = documented_statuses();
  ASSERT_FALSE(documented.empty()) << "no table in EXIT STATUS";
  std::map<std::string, std::set<std::string>> table;
  for (const mode_entry& mode : mode_table()) {
    if (mode.hidden) continue;
    for (const mode_status& status : mode.statuses)
      table[std::string(mode.option)].insert(std::string(status.label()));
  }
  EXPECT_EQ(documented, table);
}

// Which ends each mode's row names, and so which statuses its code may end with: a conflict
// (a record changed meanwhile) is --apply's, --remove's and --edit's, never --set's; an outcome
// gives its row's number, a DOS error its own.
TEST(mode_table, each_row_names_the_ends_of_its_mode_and_each_end_its_status) {
  using enum mode_end;
  struct case_ {
    run_mode mode;
    std::vector<mode_end> named;
  };
  const std::vector<case_> cases = {
      {run_mode::walk,
       {done, no_terminal, unforeseen, wrong_argument, no_run_directory, failed, ctrl_break}},
      {run_mode::browse,
       {done, no_terminal, unforeseen, wrong_argument, no_run_directory, failed, ctrl_break}},
      {run_mode::list,
       {done, invalid_levels, unforeseen, wrong_argument, no_run_directory, failed}},
      {run_mode::check, {done, problems, unforeseen, wrong_argument, no_run_directory, failed}},
      {run_mode::set,
       {done, would_change, unforeseen, wrong_argument, refused, no_run_directory, failed}},
      {run_mode::apply,
       {done, would_change, changed_meanwhile, unforeseen, wrong_argument, refused,
        no_run_directory, failed}},
      {run_mode::remove,
       {done, would_change, changed_meanwhile, unforeseen, wrong_argument, refused,
        no_run_directory, failed}},
      {run_mode::list_in_editor,
       {done, editor_failed, changed_meanwhile, unforeseen, wrong_argument, refused,
        no_run_directory, failed}},
      {run_mode::help, {done, unforeseen, wrong_argument, failed}},
      {run_mode::version, {done, unforeseen, wrong_argument, failed}},
  };
  for (const case_& c : cases) {
    const mode_entry& entry = mode_of(c.mode);
    ASSERT_EQ(entry.mode, c.mode);
    for (int end = 0; end <= static_cast<int>(ctrl_break); ++end) {
      const auto e = static_cast<mode_end>(end);
      SCOPED_TRACE(std::string(entry.option) + " end " + std::to_string(end));
      EXPECT_EQ(row_names(entry, e), std::ranges::find(c.named, e) != c.named.end());
    }
  }
  struct status_case {
    mode_outcome outcome;
    int status;
    std::string_view label;
  };
  const std::vector<status_case> statuses = {
      {{.end = done}, 0, "0"},
      {{.end = would_change}, 1, "1"},
      {{.end = changed_meanwhile}, 1, "1"},
      {{.end = unforeseen}, 1, "1"},
      {{.end = refused}, 2, "2"},
      {run_directory_failed_with(3), 3, "3, 5"},
      {run_directory_failed_with(5), 5, "3, 5"},
      {run_directory_failed_with(15), 15, "NNN"},  // a drive letter: no number of its own
      {failed_with(106), 106, "NNN"},
      {{.end = ctrl_break}, 255, "255"},
  };
  for (const status_case& c : statuses) {
    EXPECT_EQ(c.outcome.status(), c.status);
    EXPECT_EQ(mode_status::label_of(c.outcome.end), c.label) << c.status;
  }
}

// The one place every mode's outcome passes stops a run, in a build with assertions, that ends
// as its row does not say: --set has no conflict to end with.
TEST(mode_table, an_end_its_row_does_not_name_stops_the_run) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out";
#else
  const mode_entry& set = mode_of(run_mode::set);
  EXPECT_DEATH((void)with_output_checked(set, {.end = mode_end::changed_meanwhile}, stdout),
               "row_names");
  EXPECT_EQ(with_output_checked(set, {.end = mode_end::would_change}, stdout).status(), 1);
#endif
}

TEST(mode_table, help_and_the_completions_words_come_from_the_table) {
  const std::string help = help_text();
  const std::string words = completion_words();
  for (const mode_entry& mode : mode_table()) {
    SCOPED_TRACE(std::string(mode.option));
    if (!mode.usage.empty()) {
      // Comparing with not hidden tests both ways: a visible usage must be there and a hidden one
      // must not.
      EXPECT_EQ(help.find(std::string(mode.usage) + "\n") != std::string::npos, !mode.hidden);
    }
    if (mode.option.empty()) continue;
    // The closing line end tells an option without an argument from the same one with =, which
    // would otherwise match as a prefix.
    const std::string word =
        "option " + std::string(mode.option) + (mode.argument.empty() ? "" : "=") + "\n";
    EXPECT_EQ(words.find(word) != std::string::npos, !mode.hidden) << words;
    EXPECT_EQ(help.find(std::string(mode.option)) != std::string::npos, !mode.hidden);
  }
  EXPECT_NE(words.find("formats --list text csv json\n"), std::string::npos) << words;
  EXPECT_NE(words.find("formats --check text json\n"), std::string::npos) << words;
  EXPECT_NE(words.find("levels 0 1 2 3 4 5 6 7 8 9 10\n"), std::string::npos) << words;
}

// -h is the short form: a line for each visible mode and option, each with words of its own,
// within one screen of 80 x 24, and where the rest is.
TEST(mode_table, the_short_help_names_every_mode_and_option_on_one_screen) {
  const std::string brief = brief_help_text();
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < brief.size();) {
    const std::size_t end = brief.find('\n', start);
    lines.push_back(brief.substr(start, end - start));
    start = end + 1;
  }
  EXPECT_LT(lines.size(), 24u) << brief;
  for (const std::string& line : lines) EXPECT_LE(line.size(), 80u) << line;
  const auto named = [&](const std::string& label) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.starts_with("  " + label); });
  };
  for (const mode_entry& mode : mode_table()) {
    SCOPED_TRACE(std::string(mode.option));
    if (mode.hidden) continue;
    EXPECT_FALSE(mode.brief.empty());
    std::string label = mode.option.empty() ? "PROGRAM..." : std::string(mode.option);
    if (mode.short_option != 0) label = std::string("-") + mode.short_option + ", " + label;
    EXPECT_TRUE(named(label)) << brief;
  }
  for (const option_entry& option : option_table()) {
    SCOPED_TRACE(std::string(option.name));
    EXPECT_FALSE(option.brief.empty());
    const std::string label =
        (option.short_option != 0 ? std::string("-") + option.short_option + ", " : "") +
        std::string(option.name);
    EXPECT_TRUE(named(label)) << brief;
  }
  EXPECT_NE(brief.find("quintavo --help"), std::string::npos);
}

}  // namespace
}  // namespace quintavo
