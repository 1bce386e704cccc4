// SPDX-License-Identifier: GPL-3.0-or-later
// The hostile-input tests' own instruments must see a leak when there is one.
#include "support/hostile_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/io_error.h"

namespace quintavo::e2e {
namespace {

// One row of the table below. With utf8 false a byte above 127 is a finding in itself; with it
// true, only malformed UTF-8 or a C1 control is.
struct output_case {
  std::string_view output;
  bool utf8;
  std::string_view finding;  // in the first finding; empty: none expected
};

// GoogleTest finds this by argument-dependent lookup when it prints a row; the raw bytes would
// otherwise act on the terminal running the tests.
void PrintTo(const output_case& c, std::ostream* os) { *os << make_terminal_safe(c.output); }

class output_check : public ::testing::TestWithParam<output_case> {};

TEST_P(output_check, flags_everything_the_backend_never_sends) {
  // Built once per process, by the first row to run, and shared by the rest.
  static const std::set<std::string> shapes = backend_shapes("xterm-256color");
  const output_case& c = GetParam();
  const std::vector<std::string> found = unexpected_controls(c.output, shapes, c.utf8);
  if (c.finding.empty()) {
    // The streamed message is evaluated only on failure, so front() is never called on an empty
    // vector.
    EXPECT_TRUE(found.empty()) << found.front();
  } else {
    // ASSERT leaves the test here, because the next line needs a first element.
    ASSERT_FALSE(found.empty());
    EXPECT_NE(found.front().find(c.finding), std::string::npos) << found.front();
  }
}

// Literals are split after \x9B because a hex escape takes every hex digit that follows, and the 2
// of "2J" is one. The bytes E2 80 9B appear twice: valid with utf8 true, although the last byte
// alone would be a C1 control, and a finding with it false.
INSTANTIATE_TEST_SUITE_P(
    bytes, output_check,
    ::testing::Values(
        // what the backend and ncurses send
        output_case{
            "\x1b[?1049h\x1b[22;0;0t\x1b[1;25r\x1b(B\x1b[m\x1b[5;40H\x1b[93m\x1b[41m\xE2\x95\x94\x1b[4 q\x1b[C\b\r\n",
            true, ""},
        output_case{"\x1b(0lqk\x1b(B\x1b[0;36;40mNo\x1b[0m\r\n", false, ""},
        output_case{"\xE2\x80\x9B", true, ""},
        // sequences it never sends
        output_case{"\x1b]0;PWN\x07", true, "never sends"},
        output_case{"\x1bP1$qm\x1b\\", true, "never sends"},
        output_case{"\x1b_x\x1b\\", true, "never sends"},
        output_case{"\x1b[6n", true, "never sends"},
        output_case{"ab\x1b", true, "no complete sequence"},
        output_case{"\x1b[12", true, "no complete sequence"},
        output_case{"\x07", true, "control byte"}, output_case{"a\tb", true, "control byte"},
        output_case{"\x7f", true, "control byte"}, output_case{"\x0e", true, "control byte"},
        output_case{"\xC2\x9B"
                    "2J",
                    true, "C1"},
        output_case{"\x9B"
                    "2J",
                    true, "not UTF-8"},
        output_case{"\xE2\x80\x9B", false, "above 127"}));

TEST(leaked_pieces, finds_a_payload_sent_whole_but_not_its_glyphs_or_the_backends_own_bytes) {
  const std::string payload = "\x1B[2J\x1B[31MRED.EXE";
  // clear, then the name as glyphs
  const std::string drawn = "\x1b[H\x1b[2J\x1b[7;30H\xE2\x86\x90[2J\xE2\x86\x90[31MRED.EXE";
  EXPECT_TRUE(leaked_pieces(drawn, payload).empty());
  // The same ESC[2J that passes in the drawn screen counts here, along with ESC[31M: two pieces.
  EXPECT_EQ(leaked_pieces("\x1b[7;30H" + payload, payload).size(), 2u);
  // U+201B is a character; the C1 control beside it is not
  EXPECT_TRUE(leaked_pieces("A\xE2\x80\x9B"
                            "Z.QTV",
                            "A\xE2\x80\x9B"
                            "Z.QTV")
                  .empty());
  EXPECT_FALSE(leaked_pieces("x\xC2\x9B"
                             "2J.QTV",
                             "x\xC2\x9B"
                             "2J.QTV")
                   .empty());
}

TEST(replay_pane, acts_on_a_leaked_sequence_as_a_terminal_would) {
  // mkdtemp replaces the X's in place, so this must be a writable array, and root is taken from it
  // only afterwards.
  char pattern[] = "/tmp/qh-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path root = pattern;
  const std::filesystem::path feed = root / "feed.bin";
  {
    // The inner scope ends the pane before its feed's directory is removed.
    replay_pane pane(feed);
    // Read before anything is fed, so that PWN can only have come from the feed.
    const std::string title = pane.title();
    // The temporary stream closes at the end of the statement, which flushes the bytes before the
    // polling starts.
    std::ofstream(feed, std::ios::binary | std::ios::app)
        << "gone\x1b[2J\x1b[H\x1b(0lqk\x1b(B\x1b]0;PWN\x07\x1b]52;c;SElU\x07";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A timeout only ends the loop; the title check below then reports it.
    while (pane.title() != "PWN" && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(title, "PWN");
    EXPECT_EQ(pane.title(), "PWN");
    EXPECT_NE(pane.buffers().find("HIT"), std::string::npos) << pane.buffers();
    EXPECT_EQ(pane.rows().front(), "┌─┐");  // the clear took "gone"; the line set drawn
  }
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace quintavo::e2e
