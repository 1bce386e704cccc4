// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/hostile_support.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/io_error.h"
#include "support/tmux_session.h"

namespace quintavo::e2e {

namespace {

// Checks raw terminal output against the control sequences a backend may send, and replays output
// in tmux to compare the screen with an expected one. backend_shapes() collects sequences, mostly
// from tput, and folds each through shape_of(); unexpected_controls() cuts the output with the
// same escape_length() and looks up each shape, so both sides must split sequences alike.
// replay_pane runs tail on a feed file inside its own tmux server. Its rows() and picture::rows()
// both drop trailing blanks, so the two results compare directly.
constexpr char esc = '\x1b';

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Length of the complete sequence that begins with the ESC at `s[i]`, or 0.
std::size_t escape_length(std::string_view s, std::size_t i) {
  // An ESC that is the last byte has nothing to introduce; like each sequence cut short below, it
  // counts as incomplete.
  if (i + 1 >= s.size()) return 0;
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char kind = at(i + 1);
  if (kind == '[') {
    // Parameter bytes come first, then intermediate bytes, then one final byte. For ESC [ 1 2 ; 4
    // 0 H, j stops at the H, seven bytes after the ESC, and the length is 8.
    std::size_t j = i + 2;
    while (j < s.size() && in(at(j), 0x30, 0x3F)) ++j;
    while (j < s.size() && in(at(j), 0x20, 0x2F)) ++j;
    return j < s.size() && in(at(j), 0x40, 0x7E) ? j + 1 - i : 0;
  }
  // Choosing a character set takes a third byte that names the set, as in ESC ( 0, so two bytes
  // alone are incomplete.
  if (kind == '(' || kind == ')' || kind == '*' || kind == '+')
    return i + 2 < s.size() && in(at(i + 2), 0x30, 0x7E) ? 3 : 0;
  // ESC ] (OSC), ESC P (DCS) and every other two-byte form: the shape decides.
  return in(kind, 0x20, 0x7E) ? 2 : 0;
}

// The code point of the well-formed UTF-8 sequence at `s[i]` and its length; length 0 when
// there is none.
std::pair<char32_t, std::size_t> decode_utf8(std::string_view s, std::size_t i) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = at(i);
  std::size_t length = 0;
  // These bounds hold for the second byte alone. Raising low after E0 and F0 refuses overlong
  // forms; lowering high after ED refuses surrogates, and after F4 code points above U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  char32_t cp = 0;
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
    cp = lead & 0x1F;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 0};
  }
  // The length is tested first, since at() does no bounds check. E2 94 80 then goes from 0x2 to
  // 0x94 to 0x2500.
  if (i + length > s.size() || !in(at(i + 1), low, high)) return {0, 0};
  for (std::size_t k = 1; k < length; ++k) {
    if (!in(at(i + k), 0x80, 0xBF)) return {0, 0};
    cp = (cp << 6) | (at(i + k) & 0x3F);
  }
  return {cp, length};
}

std::string around(std::string_view s, std::size_t i) {
  // The window starts up to 24 bytes before the place and holds at most 48, so a finding near the
  // start simply shows less in front.
  const std::size_t begin = i > 24 ? i - 24 : 0;
  return make_terminal_safe(s.substr(begin, 48));
}

// Every sequence and control byte of `s` as its shape.
void add_shapes(std::string_view s, std::set<std::string>& shapes) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == esc) {
      const std::size_t length = escape_length(s, i);
      if (length == 0)
        throw std::runtime_error("a terminfo string with a broken sequence: " +
                                 make_terminal_safe(s));
      shapes.insert(shape_of(s.substr(i, length)));
      i += length;
    } else {
      // A control byte outside a sequence is its own one-byte shape, which is how
      // unexpected_controls() looks it up. Printable text between sequences adds nothing.
      if (c < 0x20 || c == 0x7F) shapes.insert(std::string(1, static_cast<char>(c)));
      ++i;
    }
  }
}

// Numbers the panes of this process; with the process id it gives each tmux server its own socket
// name, also when tests run in parallel.
std::atomic<int> panes{0};

// The VT100 line-drawing set's letters as the glyphs they draw.
std::string line_set_glyph(char letter) {
  static const std::pair<char, const char*> table[] = {
      {'j', "┘"}, {'k', "┐"}, {'l', "┌"}, {'m', "└"}, {'n', "┼"}, {'q', "─"}, {'t', "├"},
      {'u', "┤"}, {'v', "┴"}, {'w', "┬"}, {'x', "│"}, {'a', "▒"}, {'0', "█"}, {'~', "·"},
      {'`', "◆"}, {'f', "°"}, {'g', "±"}, {'y', "≤"}, {'z', "≥"}, {'{', "π"}, {'}', "£"}};
  // A character without an entry in the table comes back unchanged, so blanks inside a line-set
  // run survive.
  for (const auto& [l, glyph] : table)
    if (l == letter) return glyph;
  return std::string(1, letter);
}

}  // namespace

// Folds each run of digits to one '#', whatever its length, but keeps the separators: ESC [ 0 ; 3
// 6 ; 4 0 m becomes ESC [ # ; # ; # m. The number of parameters therefore still counts, and ESC [
// H differs from ESC [ # ; # H.
std::string shape_of(std::string_view sequence) {
  std::string shape;
  for (std::size_t i = 0; i < sequence.size();) {
    if (sequence[i] >= '0' && sequence[i] <= '9') {
      while (i < sequence.size() && sequence[i] >= '0' && sequence[i] <= '9') ++i;
      shape += '#';
    } else {
      shape += sequence[i++];
    }
  }
  return shape;
}

std::set<std::string> backend_shapes(const std::string& term) {
  // What the backend sends through terminfo (cursor moves, erasing, renditions, the cursor's
  // shape, the keypad and mouse modes), and what ncurses sends when it starts and ends.
  std::vector<std::string> capabilities = {
      "cup 0 0", "cup 24 79", "hpa 5", "cuf 3", "cuf1",  "cub1",     "cr",    "el",    "ech 7",
      "clear",   "sgr0",      "op",    "bold",  "rev",   "smacs",    "rmacs", "smcup", "rmcup",
      "smkx",    "rmkx",      "cnorm", "civis", "cvvis", "csr 0 24", "smam",  "rmam",  "rmir",
      "Ss 0",    "Ss 2",      "Ss 4",  "Se",    "XM 1",  "XM 0"};
  // Terminal descriptions with many colours commonly write 0 to 7, 8 to 15 and higher numbers in
  // different forms, so each range has a sample here.
  for (int colour : {0, 7, 8, 15, 100}) {
    capabilities.push_back("setaf " + std::to_string(colour));
    capabilities.push_back("setab " + std::to_string(colour));
  }
  // sgr with every mix of the renditions the backend draws with: reverse, bold, line set.
  for (int mix = 0; mix < 8; ++mix)
    capabilities.push_back("sgr 0 0 " + std::to_string(mix & 1) + " 0 0 " +
                           std::to_string((mix >> 1) & 1) + " 0 0 " +
                           std::to_string((mix >> 2) & 1));
  std::set<std::string> shapes;
  for (const std::string& capability : capabilities) {
    const command_result r =
        run_command("tput -T " + shell_quote(term) + " " + capability + " 2>/dev/null");
    // A capability that tput cannot give for this terminal adds no shape, so its sequence counts
    // as unexpected unless another source supplies the same shape.
    if (r.status == 0) add_shapes(r.output, shapes);
  }
  // The backend's own: Alt keys, mouse motion, the cursor shape's reset, the colours of the
  // lines left on the terminal, and the line ends of those lines and of the report line.
  for (std::string_view fixed :
       {"\x1b[?1036s", "\x1b[?1036h", "\x1b[?1036r", "\x1b[?1000l", "\x1b[?1002h", "\x1b[?1002l",
        "\x1b[?1003l", "\x1b[?1006l", "\x1b[0 q", "\x1b[0m", "\x1b[0;1m", "\x1b[0;1;7m",
        "\x1b[0;36;40m", "\r", "\n"})
    add_shapes(fixed, shapes);
  return shapes;
}

std::vector<std::string> unexpected_controls(std::string_view output,
                                             const std::set<std::string>& shapes, bool utf8) {
  std::vector<std::string> found;
  const auto note = [&](std::size_t i, const std::string& what) {
    found.push_back("at " + std::to_string(i) + ": " + what + " in \"" + around(output, i) + "\"");
  };
  for (std::size_t i = 0; i < output.size();) {
    const auto c = static_cast<unsigned char>(output[i]);
    if (c == esc) {
      const std::size_t length = escape_length(output, i);
      if (length == 0) {
        note(i, "an ESC that begins no complete sequence");
        // Steps over the ESC alone, so the bytes after it are still judged one by one and a
        // control hidden behind a broken start is found too.
        ++i;
        continue;
      }
      const std::string shape = shape_of(output.substr(i, length));
      if (!shapes.contains(shape))
        note(i, "a sequence the backend never sends (" + make_terminal_safe(shape) + ")");
      i += length;
    } else if (c < 0x20 || c == 0x7F) {
      if (!shapes.contains(std::string(1, static_cast<char>(c)))) note(i, "a control byte");
      ++i;
    } else if (c < 0x80) {
      ++i;
    } else if (!utf8) {
      note(i, "a byte above 127 for a terminal that is not UTF-8");
      ++i;
    } else if (const auto [cp, length] = decode_utf8(output, i); length == 0) {
      note(i, "a byte that is not UTF-8");
      ++i;
    } else {
      // A C1 control is well-formed UTF-8, so it shows only once decoded: C2 9B is U+009B. It is
      // reported without a look at the shapes.
      if (cp >= 0x80 && cp <= 0x9F) note(i, "a C1 control");
      i += length;
    }
  }
  return found;
}

std::vector<std::string> leaked_pieces(std::string_view output, std::string_view payload) {
  std::vector<std::string> leaked;
  for (std::size_t k = 0; k < payload.size();) {
    const auto c = static_cast<unsigned char>(payload[k]);
    if (c >= 0x80) {
      const auto [cp, length] = decode_utf8(payload, k);
      // C1 controls and bytes that do not decode fall through to the search below, as C0 controls
      // and DEL do.
      if (length != 0 && cp > 0x9F) {  // a character like any other
        k += length;
        continue;
      }
    } else if (c >= 0x20 && c != 0x7F) {
      ++k;
      continue;
    }
    // Eight bytes from the control on (or the last eight): enough to tell the payload from
    // what the backend sends, such as its own ESC [ 2 J.
    std::string_view piece = payload.substr(k, 8);
    // With a ten-byte payload and a control at offset 6, four bytes remain, so the piece becomes
    // the payload's last eight, from offset 2. A shorter payload is taken whole.
    if (piece.size() < 8) piece = payload.substr(payload.size() > 8 ? payload.size() - 8 : 0);
    // A one-byte piece arises only from a one-byte payload and would match any ordinary use of
    // that control, so it is not searched for.
    if (piece.size() >= 2 && output.find(piece) != std::string_view::npos)
      leaked.push_back(make_terminal_safe(piece));
    ++k;
  }
  return leaked;
}

replay_pane::replay_pane(const std::filesystem::path& feed, int rows)
    : socket_("quintavo-hostile-" + std::to_string(::getpid()) + "-" + std::to_string(panes++)),
      rows_(rows) {
  // Creates the feed if it is missing, so that tail can open it; append mode keeps what is already
  // there.
  std::ofstream(feed, std::ios::app).close();
  const std::filesystem::path config = feed.string() + ".tmux.conf";
  // No status row, so the pane has the editor's size from the start.
  std::ofstream(config) << "set -g status off\nset -g set-clipboard on\n";
  // Raw mode stops the pane's terminal from rewriting output, such as LF into CR LF, which would
  // change the replay. tail starts at the first byte, so whatever was written before the pane
  // existed is shown too.
  const std::string command = "stty raw -echo; exec tail -c +1 -f " + shell_quote(feed.string());
  const command_result r = run_command(
      "LC_ALL=C.UTF-8 " + tmux_program("-L " + socket_, config.string()) +
      " new-session -d -x 80 -y " + std::to_string(rows) + " " + shell_quote(command) + " 2>&1");
  if (r.status != 0) throw std::runtime_error("tmux new-session failed: " + r.output);
}

replay_pane::~replay_pane() {
  // The socket's path and the pane processes must be asked for while the server still runs; after
  // kill-server nobody could answer.
  std::string socket_path = tmux("display-message -p '#{socket_path}'");
  if (!socket_path.empty() && socket_path.back() == '\n') socket_path.pop_back();
  kill_sessions_led_by(tmux(list_pane_pids));
  tmux("kill-server");
  if (!socket_path.empty()) ::unlink(socket_path.c_str());
}

std::string replay_pane::tmux(const std::string& arguments) {
  return run_command("LC_ALL=C.UTF-8 " + tmux_program("-L " + socket_) + " " + arguments +
                     " 2>/dev/null")
      .output;
}

std::vector<std::string> replay_pane::rows() {
  // With the attributes, so that cells of the line set (between SO and SI) can be told apart:
  // tmux gives some of them back as their ASCII letters otherwise.
  std::vector<std::string> lines;
  std::istringstream in(tmux("capture-pane -p -e"));
  for (std::string raw; std::getline(in, raw);) {
    std::string line;
    bool line_set = false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == esc) {
        const std::size_t length = escape_length(raw, i);
        // The loop's own step passes the last byte, hence one less. An incomplete ESC is dropped
        // alone and the bytes after it stay as text.
        i += length == 0 ? 0 : length - 1;
      } else if (raw[i] == '\x0e' || raw[i] == '\x0f') {
        // SO switches the line set on and SI switches it off; each row starts with it off.
        line_set = raw[i] == '\x0e';
      } else if (line_set) {
        line += line_set_glyph(raw[i]);
      } else {
        line += raw[i];
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  // Pads with empty rows or cuts, so a comparison with a picture of the same height never differs
  // in length, even when tmux returned nothing.
  lines.resize(static_cast<std::size_t>(rows_));
  return lines;
}

std::string replay_pane::text() { return tmux("capture-pane -p -J"); }

std::string replay_pane::title() {
  std::string t = tmux("display-message -p '#{pane_title}'");
  if (!t.empty() && t.back() == '\n') t.pop_back();
  return t;
}

std::string replay_pane::buffers() { return tmux("list-buffers"); }

picture::picture(int rows) : cells_(static_cast<std::size_t>(rows), std::u32string(80, U' ')) {}

picture& picture::put(int column, int row, std::u32string_view text) {
  for (char32_t c : text) {
    // Wrapping is put off until there is another character, so text that ends in column 80 leaves
    // the next row alone. Each code point takes one cell, and text past the last row is dropped.
    // The starting column must be at least 1, as only the row is checked for that.
    if (column > 80) {
      column = 1;
      ++row;
    }
    if (row < 1 || row > static_cast<int>(cells_.size())) break;
    cells_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)] = c;
    ++column;
  }
  return *this;
}

std::vector<std::string> picture::rows() const {
  std::vector<std::string> out;
  for (const std::u32string& row : cells_) {
    std::string line = utf8_of(row);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  return out;
}

std::string utf8_of(std::u32string_view text) {
  std::string out;
  for (char32_t u : text) {
    // Picks the shortest form for each code point: U+00E9 is below 0x800, so it gives C3 (0xC0 |
    // 3) and A9 (0x80 | 0x29).
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

std::string show_rows(const std::vector<std::string>& rows) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Rows count from 1 as in picture::put(), and one-digit numbers get a blank in front so the
    // bars line up: " 3|" above "12|".
    const std::string number = std::to_string(i + 1);
    out += std::string(number.size() < 2 ? 1 : 0, ' ') + number + "|" + rows[i] + "\n";
  }
  return out;
}

}  // namespace quintavo::e2e
