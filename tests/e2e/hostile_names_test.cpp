// SPDX-License-Identifier: GPL-3.0-or-later
// Program names, stored comments and directory names full of terminal controls: the real editor
// in a pseudo-terminal, every raw byte it writes read back, parsed, and replayed into a tmux
// pane. The hostile bytes show as glyphs or visible escapes and never act on the terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/io_error.h"
#include "support/editor_pty.h"
#include "support/hostile_support.h"
#include "support/scratch_root.h"

namespace quintavo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using reliability::editor_pty;
using reliability::launch_options;

const std::string terminal_type = "xterm-256color";  // what editor_pty gives the editor

const std::set<std::string>& allowed_shapes() {
  static const std::set<std::string> shapes = backend_shapes(terminal_type);
  return shapes;
}

// The editor's output mirrored, as it comes, into the file that a tmux pane replays.
class recorded_editor {
 public:
  recorded_editor(const launch_options& options, const fs::path& feed)
      : pane_(feed),
        title_before_(pane_.title()),
        feed_(feed, std::ios::binary | std::ios::app),
        editor_(options) {}

  // Pumps the output into the pane until `done` holds or the timeout passes; whether it held.
  bool until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      mirror();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (editor_.running())
        editor_.pump_for(50ms);
      else
        std::this_thread::sleep_for(50ms);
    }
  }
  // The pane's rows once they are `expected`, or as they were at the timeout.
  std::vector<std::string> settle(const std::vector<std::string>& expected) {
    std::vector<std::string> rows;
    until([&] {
      rows = pane_.rows();
      return rows == expected;
    });
    return rows;
  }

  void type(std::string_view keys) { editor_.type(keys); }

  // The editor's end as "exit N" or "signal N".
  std::string finish() {
    const std::optional<int> status = editor_.wait();
    mirror();
    return status ? reliability::describe_status(*status) : "still running at the timeout";
  }

  const std::string& output() const { return editor_.output(); }
  editor_pty& editor() { return editor_; }
  replay_pane& pane() { return pane_; }
  const std::string& title_before() const { return title_before_; }

 private:
  void mirror() {
    editor_.pump();
    const std::string& out = editor_.output();
    if (out.size() > mirrored_) {
      feed_.write(out.data() + mirrored_, static_cast<std::streamsize>(out.size() - mirrored_));
      feed_.flush();
      mirrored_ = out.size();
    }
  }

  replay_pane pane_;
  std::string title_before_;
  std::ofstream feed_;
  editor_pty editor_;
  std::size_t mirrored_ = 0;
};

// Which glyphs draw the box and the pad character: Unicode in a UTF-8 locale, the terminal's
// line set (single lines only) in another.
struct glyph_set {
  char32_t top_left, horizontal, top_right, vertical, bottom_left, bottom_right, pad;
};
constexpr glyph_set unicode_glyphs{U'╔', U'═', U'╗', U'║', U'╚', U'╝', U'·'};
constexpr glyph_set line_set_glyphs{U'┌', U'─', U'┐', U'│', U'└', U'┘', U'·'};

const std::u32string prompt = U"-> Enter to Accept,BackSpace to Change,Esc to Exit";

// The edit screen of a file with a stored record of level 7, as the operator sees it while
// the fields and the prompt wait.
picture edit_screen(const glyph_set& g, std::u32string_view name, std::u32string_view comment,
                    std::u32string_view message) {
  picture p;
  p.put(58, 1, U"Quintavo v1.4 by KESTOB");
  std::u32string edge(51, g.horizontal);
  edge.front() = g.top_left;
  edge.back() = g.top_right;
  p.put(15, 3, edge).put(35, 3, U" Quintavo ");
  for (int row = 4; row <= 10; ++row)
    p.put(15, row, {&g.vertical, 1}).put(65, row, {&g.vertical, 1});
  edge.front() = g.bottom_left;
  edge.back() = g.bottom_right;
  p.put(15, 11, edge);
  p.put(19, 5, U"Enter the User Level").put(40, 5, std::u32string(U"7") + g.pad);
  std::u32string field(comment.substr(0, 20));
  field.resize(20, g.pad);
  p.put(26, 6, U"Enter Comment").put(40, 6, field);
  // The name line ends inside the box's right edge.
  p.put(19, 7, (std::u32string(U"Filename : ") + std::u32string(name)).substr(0, 46));
  p.put(18, 13, U"Levels :").put(22, 15, U"0  : Not Executable").put(20, 16, U"1-9  : User Levels");
  p.put(21, 17, U"10  : Only Rem-Sysop can Execute Prg");
  p.put(1, 22, message);
  return p;
}

// The closing lines as they stay on the terminal, without the mail line (a build setting).
std::vector<std::string> closing_rows(std::u32string_view run_directory) {
  picture p;
  p.put(1, 1,
        U"No .EXE , .COM and/or .BAT Files in " + std::u32string(run_directory) + U" but anyway :");
  p.put(1, 3, U"Thanx for Using Quintavo for SP");
  std::vector<std::string> rows = p.rows();
  rows.resize(4);
  return rows;
}

std::u32string ascii32(std::string_view text) { return {text.begin(), text.end()}; }

std::string ascii_upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

class hostile_base : public scratch_root<> {
 protected:
  void SetUp() override { make_scratch_root("qh", true); }
  void TearDown() override { remove_scratch_root(); }

  launch_options options(const fs::path& run, std::string_view locale = "C.UTF-8") const {
    launch_options o;
    o.run_directory = run.string();
    o.start_directory = start_.string();
    o.environment.push_back("LC_ALL=" + std::string(locale));
    return o;
  }
  fs::path feed() const { return root_ / "output.bin"; }

  // One program file whose record holds level 7 and `comment`; Enter at the level field, the
  // comment field and the prompt, each screen compared whole; then the closing lines, the
  // record as saved, and the raw output.
  void edit_one_file(const std::string& stem, const std::string& comment,
                     const std::u32string& visible_name, std::u32string_view visible_comment,
                     std::string_view locale, const glyph_set& glyphs) {
    const std::string name = stem + ".EXE";
    const std::string record = stem + ".QTV";
    const std::string stored = "7\r\n" + comment + "\r\n";
    write_bytes(run_ / name, "MZ");
    write_bytes(run_ / record, stored);

    recorded_editor r(options(run_, locale), feed());
    for (const std::u32string& message : {U"Enter the User Level needed to Execute " + visible_name,
                                          U"Enter the Comment for " + visible_name, prompt}) {
      const std::vector<std::string> expected =
          edit_screen(glyphs, visible_name, visible_comment, message).rows();
      const std::vector<std::string> shown = r.settle(expected);
      ASSERT_EQ(show_rows(shown), show_rows(expected)) << "while waiting for " << utf8_of(message);
      r.type("\r");
    }
    EXPECT_EQ(r.finish(), "exit 0");

    const std::vector<std::string> closing = closing_rows(ascii32(run_.string()));
    std::vector<std::string> shown;
    r.until([&] {
      shown = r.pane().rows();
      return shown[2] == closing[2];
    });
    shown.resize(4);
    EXPECT_EQ(show_rows(shown), show_rows(closing));
    EXPECT_EQ(read_bytes(run_ / record), stored) << "the comment comes back as it was stored";
    expect_nothing_acted(r, {name, ascii_upper(name), comment}, locale.ends_with("UTF-8"));
  }

 public:
  // Nothing of `payloads` acted on the terminal: the raw output holds only sequences the
  // backend sends, no piece of a payload's controls, and the replaying pane kept its title and
  // got no clipboard write; the terminal is back as it was and no sanitizer spoke.
  static void expect_nothing_acted(recorded_editor& r, const std::vector<std::string>& payloads,
                                   bool utf8) {
    const std::string& out = r.output();
    ASSERT_FALSE(out.empty());
    std::size_t shown = 0;
    for (const std::string& finding : unexpected_controls(out, allowed_shapes(), utf8))
      if (shown++ < 12) ADD_FAILURE() << finding;
    for (const std::string& payload : payloads)
      for (const std::string& piece : leaked_pieces(out, payload))
        ADD_FAILURE() << "a piece of \"" << make_terminal_safe(payload)
                      << "\" reached the terminal whole: \"" << piece << "\"";
    EXPECT_EQ(r.pane().title(), r.title_before());
    EXPECT_EQ(r.pane().buffers(), "");
    EXPECT_EQ(reliability::terminal_left_unrestored(r.editor()), "");
    EXPECT_EQ(reliability::sanitizer_report(out), "");
  }
};

class hostile_input : public hostile_base {};

// One hostile program name and its record's comment, and how the screen shows them in a
// UTF-8 locale: the name's characters in code page 437 (a control as its glyph, one the code
// page lacks as '?', a byte that is no UTF-8 as an escape), upper-cased as the directory
// search reports it; the comment's bytes each as its glyph.
struct name_case {
  const char* what;
  std::string_view stem;
  std::u32string_view visible_stem;
  std::string_view comment;
  std::u32string_view visible_comment;
};

void PrintTo(const name_case& c, std::ostream* os) { *os << c.what; }

const name_case name_cases[] = {
    {"csi", "\x1B[2J\x1B[31mRED", U"←[2J←[31MRED", "\x1B[2J\x1B[H\x1B[31mred", U"←[2J←[H←[31mred"},
    {"osc", "\x1B]0;PWN\x07T", U"←]0;PWN•T", "\x1B]52;c;SElU\x07", U"←]52;c;SElU•"},
    {"dcs", "\x1BP1$QM\x1B\\D", U"←P1$QM←\\D", "\x1BP+q544e\x1B\\", U"←P+q544e←\\"},
    {"c1",
     "\x9B"
     "31mC\x9D"
     "0;T\x9C",
     U"\\x9B31MC\\x9D0;T\\x9C",
     "\x9B"
     "2J\x90"
     "q\x9C\x9D"
     "2;t\x07",
     U"¢2JÉq£¥2;t•"},
    {"c1_in_utf8",
     "\xC2\x9B"
     "2J\xC2\x9D"
     "0;U",
     U"?2J?0;U",
     "\xC2\x9B"
     "31m\xC2\x85\xC2\x9D"
     "2;u",
     U"┬¢31m┬à┬¥2;u"},
    {"c0_and_del",
     "B\x07S\x08"
     "C\rL\nT\tO\x0EI\x0F\x7F",
     U"B•S◘C♪L◙T○O♫I☼⌂", "\x07\x08\t\n\x0B\x0C\x0E\x0F\x7F", U"•◘○◙♂♀♫☼⌂"},
    {"invalid_utf8", "\xFF\xFE\xC0\xAF\xED\xA0\x80\xE2\x80",
     U"\\xFF\\xFE\\xC0\\xAF\\xED\\xA0\\x80\\xE2\\x80", "\xC3\x28\xA0\xA1\xF0\x28\x8C\xBC",
     U"├(áí≡(î╝"},
};

class hostile_names : public hostile_base, public ::testing::WithParamInterface<name_case> {};

TEST_P(hostile_names, show_as_glyphs_in_every_place_and_never_act_on_the_terminal) {
  const name_case& c = GetParam();
  edit_one_file(std::string(c.stem), std::string(c.comment),
                std::u32string(c.visible_stem) + U".EXE", c.visible_comment, "C.UTF-8",
                unicode_glyphs);
}

INSTANTIATE_TEST_SUITE_P(payloads, hostile_names, ::testing::ValuesIn(name_cases),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(hostile_input, in_a_locale_that_is_not_utf8_only_ascii_and_the_line_set_reach_the_terminal) {
  // A name in the C locale is read as UTF-8: E2 80 9B is U+201B, '?'; 9D alone is made visible.
  // Stand-ins: ESC '<', 9B 'c', FF ' '; BEL the line set's dot, C2 its tee.
  edit_one_file(
      "\x1B]0;PWN\x07\xE2\x80\x9B\x9D"
      "2J",
      "\x1B[2J\xC2\x9B"
      "31m\x07\xFF",
      U"<]0;PWN·?\\x9D2J.EXE", U"<[2J┬c31m· ", "C", line_set_glyphs);
}

// A run directory named with controls and without program files: the closing screen's
// no-files line names it, on the edit screen and in the lines left after the exit.
struct directory_case {
  const char* locale;
  bool utf8;
  std::u32string_view visible;
};

void PrintTo(const directory_case& c, std::ostream* os) { *os << c.locale; }

class hostile_run_directory : public hostile_base,
                              public ::testing::WithParamInterface<directory_case> {};

const std::string hostile_directory =
    "R\x1B]0;PWN\x07\x9B"
    "2J\r\n\xE2\x80\x9B";

TEST_P(hostile_run_directory, is_named_visibly_in_the_closing_lines) {
  const directory_case& c = GetParam();
  const fs::path run = root_ / hostile_directory;
  fs::create_directory(run);

  recorded_editor r(options(run, c.locale), feed());
  EXPECT_EQ(r.finish(), "exit 0");
  const std::vector<std::string> closing =
      closing_rows(ascii32(root_.string() + "/") + std::u32string(c.visible));
  std::vector<std::string> shown;
  r.until([&] {
    shown = r.pane().rows();
    return shown[2] == closing[2];
  });
  shown.resize(4);
  EXPECT_EQ(show_rows(shown), show_rows(closing));
  expect_nothing_acted(r, {hostile_directory}, c.utf8);
}

INSTANTIATE_TEST_SUITE_P(locales, hostile_run_directory,
                         // A path is text of the locale: a control as its glyph, a stray byte
                         // made visible, a character code page 437 lacks as '?'.
                         ::testing::Values(directory_case{"C.UTF-8", true, U"R←]0;PWN•\\x9B2J♪◙?"},
                                           // read as UTF-8, in the stand-ins of a terminal
                                           // without Unicode
                                           directory_case{"C", false, U"R<]0;PWN*\\x9B2Jd#?"}),
                         [](const auto& info) {
                           return std::string(info.param.utf8 ? "utf8" : "ascii");
                         });

// The text from `prefix` to the end of its line in `output`, or empty.
std::string line_from(const std::string& output, const std::string& prefix) {
  const std::size_t begin = output.find(prefix);
  if (begin == std::string::npos) return {};
  const std::size_t end = output.find_first_of("\r\n", begin);
  return output.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// A fatal ending: its status, its line (the report line or a message on the standard error,
// both on the terminal) in the raw output and on the pane, and nothing acted.
void expect_ending(recorded_editor& r, const std::string& status, const std::string& line,
                   const std::vector<std::string>& payloads, bool utf8) {
  EXPECT_EQ(r.finish(), status);
  EXPECT_EQ(line_from(r.output(), line.substr(0, 16)), line);
  r.until([&] { return r.pane().text().find(line) != std::string::npos; });
  EXPECT_NE(r.pane().text().find(line), std::string::npos) << r.pane().text();
  hostile_base::expect_nothing_acted(r, payloads, utf8);
}

struct report_case {
  const char* locale;
  bool utf8;
  std::string line;
};

void PrintTo(const report_case& c, std::ostream* os) { *os << c.locale; }

class hostile_record_name : public hostile_base,
                            public ::testing::WithParamInterface<report_case> {};

const std::string bad_record_stem =
    "A\x1B]0;PWN\x07\xE2\x80\x9B\xC2\x9B"
    "2J";

TEST_P(hostile_record_name, is_made_visible_in_the_report_line_of_a_bad_record) {
  const report_case& c = GetParam();
  write_bytes(run_ / (bad_record_stem + ".EXE"), "MZ");
  write_bytes(run_ / (bad_record_stem + ".QTV"), "x\r\nc\r\n");
  recorded_editor r(options(run_, c.locale), feed());
  expect_ending(r, "exit 106", c.line, {bad_record_stem}, c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    locales, hostile_record_name,
    ::testing::Values(
        // U+201B stays; the C1 control in UTF-8 does not
        report_case{"C.UTF-8", true,
                    "Runtime error 106 at reading A\\x1B]0;PWN\\x07\xE2\x80\x9B\\xC2\\x9B2J.QTV."},
        // 0x9B alone is CSI to a terminal that is not UTF-8: nothing above 127 stays
        report_case{
            "C", false,
            "Runtime error 106 at reading A\\x1B]0;PWN\\x07\\xE2\\x80\\x9B\\xC2\\x9B2J.QTV."}),
    [](const auto& info) { return std::string(info.param.utf8 ? "utf8" : "ascii"); });

TEST_F(hostile_input, a_missing_hostile_run_directory_is_made_visible_in_the_report_line) {
  const std::string missing =
      "D\x1B[2J\x9D"
      "0;X\x07\xC3\xA9";
  recorded_editor r(options(root_ / missing), feed());
  expect_ending(r, "exit 3",
                "Runtime error 003 at changing to directory " + root_.string() +
                    "/D\\x1B[2J\\x9D0;X\\x07\xC3\xA9.",
                {missing}, true);
}

TEST_F(hostile_input, a_removed_hostile_start_directory_is_made_visible_in_the_report_line) {
  const std::string name =
      "S\x1B]52;c;SElU\x07\x9B"
      "1m";
  const fs::path start = root_ / name;
  fs::create_directory(start);
  write_bytes(run_ / "A.EXE", "MZ");
  launch_options o = options(run_, "C");
  o.start_directory = start.string();
  recorded_editor r(o, feed());
  std::vector<std::string> rows;
  r.until([&] {
    rows = r.pane().rows();
    return rows[21].starts_with("Enter the User Level needed to Execute A.EXE");
  });
  ASSERT_TRUE(rows[21].starts_with("Enter the User Level needed to Execute A.EXE"))
      << show_rows(rows);
  ASSERT_TRUE(fs::remove(start));
  r.type("\r\r");
  r.until([&] {
    rows = r.pane().rows();
    return rows[21].starts_with("-> Enter to Accept");
  });
  ASSERT_TRUE(rows[21].starts_with("-> Enter to Accept")) << show_rows(rows);
  r.type("\x1b");  // Esc: the closing screen, which changes back first
  expect_ending(r, "exit 3",
                "Runtime error 003 at changing to directory " + root_.string() +
                    "/S\\x1B]52;c;SElU\\x07\\x9B1m.",
                {name}, false);
}

TEST_F(hostile_input, a_hostile_terminal_type_is_named_on_the_standard_error_only_made_visible) {
  const std::string term =
      "\x1B]0;PWN\x07\x9B"
      "2J";
  launch_options o = options(run_);
  o.environment.push_back("TERM=" + term);
  recorded_editor r(o, feed());
  expect_ending(r, "exit 1",
                "quintavo: cannot open the terminal: unknown terminal type "
                "'\\x1B]0;PWN\\x07\\x9B2J' (TERM)",
                {term}, true);
}

}  // namespace
}  // namespace quintavo::e2e
