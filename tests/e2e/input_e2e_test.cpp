// SPDX-License-Identifier: GPL-3.0-or-later
// What the operator types and pastes, as raw bytes: the real editor in a pseudo-terminal
// and in tmux, checked by the record bytes it saves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/editor_pty.h"
#include "support/generated_locale.h"
#include "support/printable.h"
#include "support/scratch_root.h"
#include "support/tmux_session.h"

namespace quintavo::e2e {
namespace {

using testing_support::printable;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using reliability::editor_pty;
using reliability::launch_options;

std::size_t count_of(std::string_view text, char c) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

class input_e2e : public scratch_root<> {
 protected:
  void SetUp() override { make_scratch_root("qin", true); }
  void TearDown() override { remove_scratch_root(); }

  void write_file(const std::string& name, std::string_view bytes) {
    write_bytes(run_ / name, bytes);
  }
  std::optional<std::string> read_file(const std::string& name) { return read_bytes(run_ / name); }
  void fresh_run_directory() {
    fs::remove_all(run_);
    fs::create_directory(run_);
  }
  // The editor in a tmux pane on the run directory, its environment changed by `environment`
  // (env's operands); its exit status goes to root_/status.
  std::string editor_in_tmux(const std::string& environment = "") const {
    const std::string script = "cd " + shell_quote(start_.string()) + " && env " + environment +
                               " OTHERRUN=" + shell_quote(run_.string()) + " " +
                               shell_quote(QUINTAVO_BINARY) + "; echo $? > " +
                               shell_quote((root_ / "status").string()) + "; exec sleep 600";
    return "sh -c " + shell_quote(script);
  }
  // At TWO.COM's level field: level 5, comment "two", accepted; the editor then ends with 0.
  void save_two_com_and_end(tmux_session& pane) {
    pane.type("5");
    pane.press("Enter");
    ASSERT_TRUE(pane.wait_for("Enter the Comment for TWO.COM")) << pane.capture();
    pane.type("two");
    pane.press("Enter");
    ASSERT_TRUE(pane.wait_for("-> Enter to Accept")) << pane.capture();
    pane.press("Enter");
    const auto status = wait_for_file(root_ / "status");
    ASSERT_TRUE(status) << pane.capture();
    EXPECT_EQ(*status, "0\n");
  }
  launch_options options(std::vector<std::string> environment = {}) const {
    launch_options o;
    o.run_directory = run_.string();
    o.start_directory = start_.string();
    o.environment = std::move(environment);
    return o;
  }
};

// A refused character (one the screen cannot show, or bytes that are no character) beeps and is
// no key press: it neither closes the notice nor answers the prompt. The house (127) is typed.
TEST_F(input_e2e, a_refused_character_answers_nothing_and_the_house_is_typed) {
  const struct {
    const char* what;
    std::vector<std::string> keys;  // each sent once the editor has taken the one before
    std::optional<std::string> saved;
  } cases[] = {
      {"at the notice, then the house typed",
       {"99\r", "\xe2\x82\xac\xff", "3", "\r", "2\r", "\xe2\x8c\x82x\r", "\r"},
       "2\r\n\x7fx\r\n"},
      {"at the prompt", {"2\r", "x\r", "\xe2\x82\xac", "\xff", "\x1b"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_run_directory();
    write_file("ONE.EXE", "MZ");
    editor_pty editor(options({"LC_ALL=C.UTF-8"}));
    ASSERT_TRUE(editor.wait_for("ONE.EXE")) << printable(editor.output());
    for (const std::string& keys : c.keys) {
      editor.pump_for(200ms);
      editor.type(keys);
    }
    const auto status = editor.wait();
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(reliability::describe_status(*status), "exit 0");
    EXPECT_NE(editor.output().find('\a'), std::string::npos) << "no refusal beep";
    const auto saved = read_file("ONE.QTV");
    EXPECT_EQ(saved.has_value(), c.saved.has_value());
    if (saved && c.saved) {
      EXPECT_EQ(printable(*saved), printable(*c.saved));
    }
  }
}

// Bytes sent at once into each field, as a fast operator or a program behind a pty would.
TEST_F(input_e2e, no_typed_byte_is_lost) {
  struct case_ {
    const char* what;
    const char* locale;
    std::string level_bytes, comment_bytes;
    std::string saved;
  };
  const std::vector<case_> cases = {
      {"an invalid byte before the digits", "C.UTF-8",
       "\xff"
       "10\r",
       "x\r", "10\r\nx\r\n"},
      {"a cut-short sequence before letters", "C.UTF-8", "3\r",
       "ab\xe9"
       "cdefg\r",
       "3\r\nabcdefg\r\n"},
      {"UTF-8 through the code page", "C.UTF-8", "7\r", "caf\xc3\xa9 \xe2\x94\x80\r",
       "7\r\ncaf\x82 \xc4\r\n"},
      {"a C1 control in the C locale", "C",
       "\xff"
       "10\r",
       "ab\x82"
       "cd\r",
       "10\r\nabcd\r\n"},
      // Terminals send UTF-8 nearly everywhere: in the C locale a well-formed sequence is its
      // character, and anything else (ISO 8859-1 bytes here) is refused, never another one.
      {"UTF-8 letters in the C locale", "C", "2\r",
       "\xc3\xbc"
       "ber\r",
       "2\r\n\x81"
       "ber\r\n"},
      {"ISO 8859-1 letters in the C locale", "C", "2\r", "caf\xe9\xfc\r", "2\r\ncaf\r\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_run_directory();
    write_file("ONE.EXE", "MZ");
    editor_pty editor(options({std::string("LC_ALL=") + c.locale}));
    ASSERT_TRUE(editor.wait_for("ONE.EXE")) << printable(editor.output());
    editor.pump_for(200ms);
    editor.type(c.level_bytes);
    editor.type(c.comment_bytes);
    editor.type("\r");  // the prompt
    const auto status = editor.wait();
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(reliability::describe_status(*status), "exit 0");
    EXPECT_EQ(printable(read_file("ONE.QTV").value_or("(none)")), printable(c.saved));
    EXPECT_EQ(reliability::terminal_left_unrestored(editor), "");
    EXPECT_EQ(reliability::sanitizer_report(editor.output()), "");
  }
}

// A multibyte locale other than UTF-8, made with localedef: typed characters come whole, each
// through the code page, and one CP437 lacks is refused.
TEST_F(input_e2e, characters_typed_in_gb18030_are_whole) {
  const auto locale = testing_support::generate_locale("zh_CN", "GB18030");
  if (!locale.why_not.empty()) GTEST_SKIP() << locale.why_not;
  write_file("ONE.EXE", "MZ");
  editor_pty editor(options({"LOCPATH=" + locale.locpath, "LC_ALL=" + locale.name}));
  ASSERT_TRUE(editor.wait_for("ONE.EXE")) << printable(editor.output());
  editor.pump_for(200ms);
  // e acute, the pound sign (four bytes), U+4E02 (not in CP437: refused), a line character.
  editor.type("3\r\xa8\xa6\x81\x30\x84\x35\x81\x40\xa9\xa4\r");
  editor.type("\r");
  const auto status = editor.wait();
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(reliability::describe_status(*status), "exit 0");
  EXPECT_EQ(printable(read_file("ONE.QTV").value_or("(none)")), printable("3\r\n\x82\x9c\xc4\r\n"));
  EXPECT_EQ(count_of(editor.output(), '\a'), 1u) << "the refused character beeps";
  EXPECT_EQ(reliability::terminal_left_unrestored(editor), "");
}

// A Right arrow split by a slow link: Esc, 150 ms, then "[C". The level field starts at 1;
// Right then 0 make it 10, while an Esc would leave it and "[C0" would replace the comment.
TEST_F(input_e2e, escdelay_lets_a_slow_link_split_an_arrow) {
  struct case_ {
    const char* what;
    std::vector<std::string> environment;
    std::string saved;
  };
  const std::vector<case_> cases = {
      {"the default 100 ms is shorter than the gap", {}, "1\r\n[C0\r\n"},
      {"ESCDELAY raised", {"ESCDELAY=1000"}, "10\r\nkept\r\n"},
  };
  for (const case_& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_run_directory();
    write_file("ONE.EXE", "MZ");
    write_file("ONE.QTV", "1\r\nkept\r\n");
    editor_pty editor(options(c.environment));
    ASSERT_TRUE(editor.wait_for("ONE.EXE")) << printable(editor.output());
    editor.pump_for(200ms);
    editor.type("\x1b");
    editor.pump_for(150ms);
    editor.type("[C");
    editor.type("0\r\r\r");
    const auto status = editor.wait();
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(reliability::describe_status(*status), "exit 0");
    EXPECT_EQ(printable(read_file("ONE.QTV").value_or("(none)")), printable(c.saved));
    EXPECT_EQ(reliability::terminal_left_unrestored(editor), "");
  }
}

// Esc, then a key 0, 30 or 300 ms later, against a short and a long ESCDELAY: only when the two
// come at once (one read, as a terminal sends Alt) are they Alt with the key, and at the prompt
// that too saves nothing. Stored: level 4, comment "old".
TEST_F(input_e2e, esc_then_a_key_is_two_keys_unless_they_come_at_once) {
  const struct {
    const char* where;
    std::string reach;  // typed before the Esc
    const char* shown;  // what the editor shows there
    char key;           // after the Esc
    std::string rest;
    std::string saved_at_once, saved_apart;
  } places[] = {
      // Alt+Y is Esc at the prompt, as is the Esc alone: nothing saved.
      {"at the prompt", "7\rnew\r", "Accept,BackSpace", 'y', "\r", "4\r\nold\r\n", "4\r\nold\r\n"},
      // Alt+7 is ignored in the field; the Esc alone ends it and the 7 replaces the comment,
      // and the X then confirms.
      {"in the level field", "", "", '7', "\rX\r\r", "4\r\nX\r\n", "4\r\n7\r\n"},
      // Alt+D empties the comment; the Esc alone ends the field and the d confirms.
      {"in the comment field", "6\r", "Comment", 'd', "\r\r", "6\r\n\r\n", "6\r\nold\r\n"},
  };
  for (const auto& place : places) {
    for (const char* escdelay : {"ESCDELAY=100", "ESCDELAY=1000"}) {
      for (const auto gap : {0ms, 30ms, 300ms}) {
        SCOPED_TRACE(std::string(place.where) + ", " + escdelay + ", " +
                     std::to_string(gap.count()) + " ms");
        fresh_run_directory();
        write_file("ONE.EXE", "MZ");
        write_file("ONE.QTV", "4\r\nold\r\n");
        editor_pty editor(options({escdelay}));
        ASSERT_TRUE(editor.wait_for("ONE.EXE")) << printable(editor.output());
        editor.pump_for(200ms);
        const std::size_t from = editor.output().size();
        editor.type(place.reach);
        for (int i = 0; i < 2000 && editor.output().find(place.shown, from) == std::string::npos;
             ++i)
          editor.pump_for(10ms);
        ASSERT_NE(editor.output().find(place.shown, from), std::string::npos)
            << printable(editor.output().substr(from));
        editor.pump_for(200ms);
        if (gap == 0ms) {
          editor.type(std::string("\x1b") + place.key);
        } else {
          editor.type("\x1b");
          editor.pump_for(gap);
          editor.type(std::string(1, place.key));
        }
        editor.pump_for(100ms);
        editor.type(place.rest);
        const auto status = editor.wait();
        ASSERT_TRUE(status) << "still running";
        EXPECT_EQ(reliability::describe_status(*status), "exit 0");
        EXPECT_EQ(printable(read_file("ONE.QTV").value_or("(none)")),
                  printable(gap == 0ms ? place.saved_at_once : place.saved_apart));
        EXPECT_EQ(reliability::terminal_left_unrestored(editor), "");
      }
    }
  }
}

// The Linux console's keypad 5 without NumLock (ESC [ G): a key with no character, ignored in
// the level field and confirming at the prompt, never the digit on its cap.
TEST_F(input_e2e, the_linux_consoles_keypad_centre_types_no_digit) {
  write_file("ONE.EXE", "MZ");
  write_file("ONE.QTV", "4\r\nold\r\n");
  // The terminal library keeps 10 bytes of the linux entry to the end: not ours to report.
  editor_pty editor(options({"TERM=linux", "ASAN_OPTIONS=detect_leaks=0"}));
  ASSERT_TRUE(editor.wait_for("ONE.EXE")) << printable(editor.output());
  editor.pump_for(200ms);
  editor.type("\x1b[G\rnew\r\x1b[G");
  const auto status = editor.wait();
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(reliability::describe_status(*status), "exit 0");
  EXPECT_EQ(printable(read_file("ONE.QTV").value_or("(none)")), printable("4\r\nnew\r\n"));
}

// The same bytes a terminal sends for a bracketed paste, straight into the pty, typed ahead.
TEST_F(input_e2e, a_bracketed_paste_in_the_pty_is_text_and_never_confirms) {
  write_file("ONE.EXE", "MZ");
  write_file("TWO.COM", "MZ");
  editor_pty editor(options());
  ASSERT_TRUE(editor.wait_for("\033[?2004h"))
      << "bracketed paste not asked for: " << printable(editor.output());
  ASSERT_TRUE(editor.wait_for("ONE.EXE")) << printable(editor.output());
  editor.pump_for(200ms);
  editor.type("4\r");
  // Line ends, a tab, UTF-8, a character CP437 lacks and an invalid byte.
  editor.type("\x1b[200~first note\r\nsecond\tnote\r\xc3\xa9t\xc3\xa9\xe2\x82\xac\xff\r\x1b[201~");
  editor.type("\r");                    // ends the comment
  editor.type("\x1b[200~\r\x1b[201~");  // refused at the prompt
  editor.type("\r");                    // confirms
  // Had the paste confirmed, these would make TWO.QTV "4", "5" instead.
  editor.type("5\rtwo\r\r");
  const auto status = editor.wait();
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(reliability::describe_status(*status), "exit 0");
  EXPECT_EQ(printable(read_file("ONE.QTV").value_or("(none)")),
            printable("4\r\nfirst notesecondnote\x82t\x82\r\n"));
  EXPECT_EQ(printable(read_file("TWO.QTV").value_or("(none)")), printable("5\r\ntwo\r\n"));
  EXPECT_EQ(reliability::terminal_left_unrestored(editor), "");
}

// Lines of text as an operator pastes them, `size` bytes, starting with a digit for the level
// field: "8", a line end, "line 1 of a long paste", a line end, ...
std::string pasted_lines(std::size_t size) {
  std::string text = "8\r";
  for (int n = 1; text.size() < size; ++n)
    text += "line " + std::to_string(n) + " of a long paste\r";
  text.resize(size);
  return text;
}

// Pastes far longer than the editor keeps, in brackets, in each place that waits for keys:
// none ends the field entry, answers the prompt or closes the notice; each gives one beep.
TEST_F(input_e2e, a_paste_of_any_length_is_never_taken_for_keys) {
  const std::string one = "10\r\nold\r\n";
  const std::string two = "3\r\ntwo\r\n";
  for (const std::size_t size : {std::size_t{4200}, std::size_t{11'000}, std::size_t{1'000'000}}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    fresh_run_directory();
    write_file("ONE.EXE", "MZ");
    write_file("ONE.QTV", one);
    write_file("TWO.EXE", "MZ");
    write_file("TWO.QTV", two);
    editor_pty editor(options());
    ASSERT_TRUE(editor.wait_for("ONE.EXE")) << printable(editor.output());
    editor.pump_for(200ms);
    const std::string text = pasted_lines(size);
    // The paste, then what the editor wrote for it once it had all of it: one beep, and no
    // record written.
    const auto paste = [&]() -> std::string {
      const std::size_t from = editor.output().size();
      editor.type("\x1b[200~" + text + "\x1b[201~");
      for (int i = 0; i < 6000 && editor.output().find('\a', from) == std::string::npos; ++i)
        editor.pump_for(10ms);
      editor.pump_for(300ms);
      const std::string after = editor.output().substr(from);
      EXPECT_EQ(count_of(after, '\a'), 1u);
      EXPECT_EQ(printable(read_file("ONE.QTV").value_or("(none)")), printable(one));
      EXPECT_EQ(printable(read_file("TWO.QTV").value_or("(none)")), printable(two));
      EXPECT_TRUE(editor.running());
      return after;
    };
    // Words of what comes next, in the output after `from` (the screen is sent as changes).
    const auto shows = [&](std::size_t from, std::string_view word) {
      for (int i = 0; i < 2000; ++i) {
        if (editor.output().find(word, from) != std::string::npos) return true;
        editor.pump_for(10ms);
      }
      return false;
    };
    // The level field: the paste's 8 replaces the 10 and its first other digit follows; the
    // field is then full.
    EXPECT_EQ(paste().find("Invalid"), std::string::npos) << "a line end entered the field";
    std::size_t from = editor.output().size();
    editor.type("\r");  // "81" is out of range
    ASSERT_TRUE(shows(from, "Invalid")) << printable(editor.output().substr(from));
    editor.pump_for(200ms);
    EXPECT_EQ(paste().find("Invalid"), std::string::npos) << "the notice was closed";
    from = editor.output().size();
    editor.type("\r5\r");  // closes the notice; a new attempt takes 5
    ASSERT_TRUE(shows(from, "Comment")) << printable(editor.output().substr(from));
    editor.pump_for(200ms);
    // The comment field: the first 60 characters, the rest refused.
    EXPECT_EQ(paste().find("Accept"), std::string::npos) << "the comment was confirmed";
    from = editor.output().size();
    editor.type("\r");
    ASSERT_TRUE(shows(from, "Accept")) << printable(editor.output().substr(from));
    editor.pump_for(200ms);
    EXPECT_EQ(paste().find("TWO.EXE"), std::string::npos) << "the prompt was answered";
    from = editor.output().size();
    editor.type("\r");  // confirms
    ASSERT_TRUE(shows(from, "TWO.EXE")) << printable(editor.output().substr(from));
    editor.type("\r\r\r");
    const auto status = editor.wait();
    ASSERT_TRUE(status) << "still running";
    EXPECT_EQ(reliability::describe_status(*status), "exit 0");
    std::string comment = text;
    std::erase(comment, '\r');
    comment.resize(60);
    EXPECT_EQ(printable(read_file("ONE.QTV").value_or("(none)")),
              printable("5\r\n" + comment + "\r\n"));
    EXPECT_EQ(printable(read_file("TWO.QTV").value_or("(none)")), printable(two));
    EXPECT_EQ(reliability::terminal_left_unrestored(editor), "");
  }
}

// The cursor pad with Shift as xterm sends it, and a right click: nothing but clearing the
// first-key flag, where the plain keys would move, delete or toggle insert.
TEST_F(input_e2e, shifted_cursor_keys_and_other_buttons_only_clear_the_first_key_flag) {
  write_file("ONE.EXE", "MZ");
  write_file("ONE.QTV", "10\r\nold\r\n");
  write_file("TWO.EXE", "MZ");
  write_file("TWO.QTV", "1\r\ntwo\r\n");
  editor_pty editor(options());
  ASSERT_TRUE(editor.wait_for("ONE.EXE")) << printable(editor.output());
  editor.pump_for(200ms);
  // End, Shift+Home: the 5 is refused past the text (Home would have made it 50).
  editor.type("\x1b[F\x1b[1;2H5\r");
  // Home, Shift+Del deletes nothing, X; Shift+End leaves the cursor on the second place.
  editor.type("\x1b[H\x1b[3;2~X\x1b[1;2FY\r\r");
  // Shift+Ins leaves overwrite on: the 5 replaces the 1 (insert mode would make it 51). A
  // right click in the comment field, then X: the stored comment stays for editing.
  editor.type("\x1b[2;2~5\r\x1b[<2;45;6M\x1b[<2;45;6mX\r\r");
  const auto status = editor.wait();
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(reliability::describe_status(*status), "exit 0");
  EXPECT_EQ(printable(read_file("ONE.QTV").value_or("(none)")), printable("10\r\nXYd\r\n"));
  EXPECT_EQ(printable(read_file("TWO.QTV").value_or("(none)")), printable("5\r\nXwo\r\n"));
  EXPECT_EQ(reliability::terminal_left_unrestored(editor), "");
}

// In a window wider than the walk's 80 columns, a click beside the walk's screen is no click:
// the comment field's first key still replaces the stored comment.
TEST_F(input_e2e, a_click_beside_the_walks_screen_is_no_click) {
  write_file("ONE.EXE", "MZ");
  write_file("ONE.QTV", "10\r\nold\r\n");
  launch_options o = options();
  o.columns = 120;
  editor_pty editor(o);
  ASSERT_TRUE(editor.wait_for("ONE.EXE")) << printable(editor.output());
  editor.pump_for(200ms);
  editor.type("\r\x1b[<0;100;6M\x1b[<0;100;6mX\r\r");
  const auto status = editor.wait();
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(reliability::describe_status(*status), "exit 0");
  EXPECT_EQ(printable(read_file("ONE.QTV").value_or("(none)")), printable("10\r\nX\r\n"));
}

// A stop the editor cannot see, then a continue: the terminal may have been used meanwhile,
// so bracketed paste is asked for again along with the rest of the set-up.
TEST_F(input_e2e, pastes_stay_bracketed_after_a_stop_and_continue) {
  write_file("ONE.EXE", "MZ");
  editor_pty editor(options());
  ASSERT_TRUE(editor.wait_for("ONE.EXE")) << printable(editor.output());
  editor.pump_for(200ms);
  ASSERT_EQ(::kill(editor.pid(), SIGSTOP), 0);
  bool stopped = false;
  for (int i = 0; i < 500 && !stopped; ++i) {
    std::ifstream stat("/proc/" + std::to_string(editor.pid()) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    stopped = close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'T';
    if (!stopped) editor.pump_for(10ms);
  }
  ASSERT_TRUE(stopped);
  const std::size_t before_continue = editor.output().size();
  ASSERT_EQ(::kill(editor.pid(), SIGCONT), 0);
  ASSERT_TRUE(editor.wait_for("ONE.EXE"));
  for (int i = 0;
       i < 200 && editor.output().find("\033[?2004h", before_continue) == std::string::npos; ++i)
    editor.pump_for(10ms);
  ASSERT_NE(editor.output().find("\033[?2004h", before_continue), std::string::npos)
      << "bracketed paste not asked for again: "
      << printable(editor.output().substr(before_continue));
  editor.type("4\r\x1b[200~a\rb\r\x1b[201~\r\r");
  const auto status = editor.wait();
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(reliability::describe_status(*status), "exit 0");
  EXPECT_EQ(printable(read_file("ONE.QTV").value_or("(none)")), printable("4\r\nab\r\n"));
  EXPECT_EQ(reliability::terminal_left_unrestored(editor), "");
}

// tmux pastes in brackets when asked (paste-buffer -p), its line feeds sent as CR.
TEST_F(input_e2e, a_paste_in_tmux_never_confirms_a_record_nor_spills_into_the_next) {
  write_file("ONE.EXE", "MZ");
  write_file("TWO.COM", "MZ");
  tmux_session pane(editor_in_tmux());
  ASSERT_TRUE(pane.wait_for("Enter the User Level needed to Execute ONE.EXE")) << pane.capture();
  pane.type("2");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for("Enter the Comment for ONE.EXE")) << pane.capture();
  pane.paste("first note\nsecond note\nthird\n");
  ASSERT_TRUE(pane.wait_for("notesecond notethird")) << pane.capture();
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for("-> Enter to Accept")) << pane.capture();
  pane.paste("y\n");
  pane.press("Enter");
  // Had the paste confirmed, this Enter would have gone to the next level field, and the
  // keys below would make another record.
  ASSERT_TRUE(pane.wait_for("Enter the User Level needed to Execute TWO.COM")) << pane.capture();
  ASSERT_NO_FATAL_FAILURE(save_two_com_and_end(pane));
  EXPECT_EQ(printable(read_file("ONE.QTV").value_or("(none)")),
            printable("2\r\nfirst notesecond notethird\r\n"));
  EXPECT_EQ(printable(read_file("TWO.QTV").value_or("(none)")), printable("5\r\ntwo\r\n"));
}

// A megabyte pasted through tmux, which brackets it as terminals do: the comment field takes
// its first 60 characters and the prompt refuses it; no line end of it is an Enter.
TEST_F(input_e2e, a_megabyte_pasted_in_tmux_is_one_paste) {
  write_file("ONE.EXE", "MZ");
  write_file("ONE.QTV", "4\r\nold\r\n");
  write_file("TWO.COM", "MZ");
  tmux_session pane(editor_in_tmux());
  ASSERT_TRUE(pane.wait_for("Enter the User Level needed to Execute ONE.EXE")) << pane.capture();
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for("Enter the Comment for ONE.EXE")) << pane.capture();
  std::string text;
  for (int n = 1; text.size() < 1'000'000; ++n)
    text += "line " + std::to_string(n) + " of a long paste\n";
  pane.paste(text);
  std::string comment = text;
  std::erase(comment, '\n');
  comment.resize(60);
  // The field shows the last 20 of the 60, the cursor just right of it.
  ASSERT_TRUE(pane.wait_for(comment.substr(40) + " ", 60s)) << pane.capture();
  pane.paste(text);  // refused like any character past the 60th
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for("-> Enter to Accept", 60s)) << pane.capture();
  pane.paste(text);
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for("Enter the User Level needed to Execute TWO.COM", 60s))
      << pane.capture();
  EXPECT_EQ(printable(read_file("ONE.QTV").value_or("(none)")),
            printable("4\r\n" + comment + "\r\n"));
  ASSERT_NO_FATAL_FAILURE(save_two_com_and_end(pane));
  EXPECT_EQ(printable(read_file("ONE.QTV").value_or("(none)")),
            printable("4\r\n" + comment + "\r\n"));
  EXPECT_EQ(printable(read_file("TWO.QTV").value_or("(none)")), printable("5\r\ntwo\r\n"));
}

// Typed in tmux with LANG=C: UTF-8 is taken as its characters (ü, and the house as 127), and a
// character CP437 lacks answers nothing at the prompt.
TEST_F(input_e2e, utf8_typed_in_the_c_locale_and_a_refused_character_at_the_prompt) {
  write_file("ONE.EXE", "MZ");
  tmux_session pane(editor_in_tmux("-u LC_ALL -u LC_CTYPE -u LC_MESSAGES LANG=C"));
  ASSERT_TRUE(pane.wait_for("Enter the User Level needed to Execute ONE.EXE")) << pane.capture();
  pane.type("2");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for("Enter the Comment for ONE.EXE")) << pane.capture();
  pane.type(
      "\xc3\xbc"
      "ber\xe2\x8c\x82");
  pane.press("Enter");
  ASSERT_TRUE(pane.wait_for("-> Enter to Accept")) << pane.capture();
  pane.type("\xe2\x82\xac");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(read_file("ONE.QTV").has_value()) << "saved by a refused character";
  EXPECT_NE(pane.capture().find("-> Enter to Accept"), std::string::npos) << pane.capture();
  pane.press("Enter");
  const auto status = wait_for_file(root_ / "status");
  ASSERT_TRUE(status) << pane.capture();
  EXPECT_EQ(*status, "0\n");
  EXPECT_EQ(printable(read_file("ONE.QTV").value_or("(none)")), printable("2\r\n\x81"
                                                                          "ber\x7f\r\n"));
}

}  // namespace
}  // namespace quintavo::e2e
