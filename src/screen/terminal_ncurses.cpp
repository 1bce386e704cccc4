/*
 * Drives a text terminal: ncurses handles start-up and input, while the grid's cells are written
 * directly with terminfo strings. show() and place_cursor() only record what is wanted. flush()
 * compares that with the cells believed to be on the terminal and sends the differences; waiting,
 * pausing, beeping and changing the cursor shape all flush first. Input codes go to a key decoder
 * or a mouse queue, and next_event() takes one event at a time from them. The signal handlers work
 * on a few globals, which start-up fills and shutdown() retires.
 */
#include "screen/terminal_ncurses.h"

#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "screen/cp437.h"
#include "screen/fatal.h"
#include "screen/key_decoder.h"

// Last: curses.h defines macros with common names.
#include <curses.h>

namespace quintavo {

// In terminal_ncurses_type.cpp: whether terminfo has an entry for TERM.
bool terminfo_knows_terminal();

namespace {

constexpr int minimum_columns = 80;
constexpr int minimum_rows = 22;
// The longest single wait for input, and so about the longest that a flagged signal can go
// unnoticed in next_event().
constexpr int poll_ms = 50;

// Kept outside the object so that the signal handlers can reach them.
volatile std::sig_atomic_t pending_signal = 0;
// A fixed buffer, because the crash handler may not allocate or ask terminfo for anything.
std::array<char, 512> crash_reset{};
std::size_t crash_reset_length = 0;
struct termios saved_termios {};
bool have_saved_termios = false;

constexpr std::array<int, 3> flag_signals{SIGINT, SIGTERM, SIGHUP};
constexpr std::array<int, 4> crash_signals{SIGSEGV, SIGABRT, SIGBUS, SIGFPE};

// The handler only notes the number; next_event() turns it into an exception in ordinary code,
// where throwing is allowed.
extern "C" void on_flag_signal(int signal_number) { pending_signal = signal_number; }

extern "C" void on_crash_signal(int signal_number) {
  // Only async-signal-safe calls: the reset string was built beforehand.
  if (crash_reset_length > 0) {
    const ssize_t ignored = ::write(STDOUT_FILENO, crash_reset.data(), crash_reset_length);
    (void)ignored;
  }
  if (have_saved_termios) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_termios);
  // With the default action back in place, raising the signal again ends the process by that same
  // signal, so its parent sees the true cause.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// VGA colour numbers 0-7 as ANSI colour numbers.
constexpr std::array<int, 8> vga_to_ansi{0, 4, 2, 6, 1, 5, 3, 7};

const char* terminfo_string(const char* name) {
  char* value = tigetstr(name);
  // tigetstr gives -1 for a name that is no string capability and null for one the terminal lacks.
  // Both, and an empty string, become null, so callers have one thing to test.
  if (value == nullptr || value == reinterpret_cast<char*>(-1) || *value == '\0') return nullptr;
  return value;
}

long long steady_now_ms() {
  using namespace std::chrono;
  // The steady clock does not jump when the system time is set, so the intervals between events
  // stay right.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The terminal's size as ncurses will take it: LINES/COLUMNS override the window size.
std::pair<int, int> terminal_size() {
  int columns = 0;
  int rows = 0;
  struct winsize size {};
  // Standard input is asked only when standard output gives no answer.
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 || ::ioctl(STDIN_FILENO, TIOCGWINSZ, &size) == 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  }
  // atoi gives 0 for text that is no number, so such a value leaves the measured size in force.
  if (const char* v = std::getenv("COLUMNS"); v != nullptr && std::atoi(v) > 0) columns = std::atoi(v);
  if (const char* v = std::getenv("LINES"); v != nullptr && std::atoi(v) > 0) rows = std::atoi(v);
  return {columns, rows};
}

std::string too_small_message(int columns, int rows) {
  return "the terminal has " + std::to_string(columns) + " columns and " + std::to_string(rows) +
         " rows; it needs at least " + std::to_string(minimum_columns) + " columns and " +
         std::to_string(minimum_rows) + " rows";
}

// What an ncurses key code stands for.
struct key_binding {
  std::optional<special_key> key;
  key_modifier modifier = key_modifier::none;
  char character = 0;  // keypad keys that give a character
};

struct alternate {
  std::string sequence;
  special_key key;
  key_modifier modifier;
};

// Sequences of common terminals that a terminfo entry may lack.
std::vector<alternate> alternates() {
  std::vector<alternate> list;
  const std::array<std::pair<char, special_key>, 6> letters{{{'A', special_key::up},
                                                             {'B', special_key::down},
                                                             {'C', special_key::right},
                                                             {'D', special_key::left},
                                                             {'H', special_key::home},
                                                             {'F', special_key::end}}};
  const std::array<std::pair<int, special_key>, 20> tildes{{
      {1, special_key::home},  {2, special_key::ins},   {3, special_key::del},
      {4, special_key::end},   {5, special_key::page_up}, {6, special_key::page_down},
      {7, special_key::home},  {8, special_key::end},   {11, special_key::f1},
      {12, special_key::f2},   {13, special_key::f3},   {14, special_key::f4},
      {15, special_key::f5},   {17, special_key::f6},   {18, special_key::f7},
      {19, special_key::f8},   {20, special_key::f9},   {21, special_key::f10},
      {23, special_key::f11},  {24, special_key::f12}}};
  const std::array<std::pair<int, key_modifier>, 3> modifiers{
      {{2, key_modifier::shift}, {3, key_modifier::alt}, {5, key_modifier::ctrl}}};
  for (const auto& [letter, key] : letters) {
    list.push_back({std::string("\033[") + letter, key, key_modifier::none});
    list.push_back({std::string("\033O") + letter, key, key_modifier::none});
    // The modifier is the second parameter: ESC [ 1 ; 5 C is the right arrow with Ctrl.
    for (const auto& [number, modifier] : modifiers)
      list.push_back({"\033[1;" + std::to_string(number) + letter, key, modifier});
  }
  const std::array<std::pair<char, special_key>, 4> pf{
      {{'P', special_key::f1}, {'Q', special_key::f2}, {'R', special_key::f3}, {'S', special_key::f4}}};
  for (const auto& [letter, key] : pf) {
    list.push_back({std::string("\033O") + letter, key, key_modifier::none});
    for (const auto& [number, modifier] : modifiers)
      list.push_back({"\033[1;" + std::to_string(number) + letter, key, modifier});
  }
  for (const auto& [code, key] : tildes) {
    list.push_back({"\033[" + std::to_string(code) + "~", key, key_modifier::none});
    // Here the first number names the key: ESC [ 3 ; 2 ~ is Del with Shift.
    for (const auto& [number, modifier] : modifiers)
      list.push_back({"\033[" + std::to_string(code) + ";" + std::to_string(number) + "~", key, modifier});
  }
  return list;
}

// Owns the ncurses screen from construction to destruction. Once shutdown() has set done_, the
// drawing calls do nothing and next_event() throws.
class ncurses_backend final : public ncurses_terminal {
 public:
  ncurses_backend();
  ~ncurses_backend() override;

  int rows() const override { return rows_; }
  bool has_colour() const override { return colour_; }
  void show(const screen& s) override;
  void place_cursor(int column, int row) override;
  void set_cursor_shape(cursor_shape shape) override;
  void beep() override;
  void pause(std::chrono::milliseconds duration) override;
  input_event next_event() override;
  long long now_ms() override { return steady_now_ms(); }

  void shutdown() override;
  void shutdown_leaving(const screen& s, int last_row) override;

 private:
  // How a cell is drawn: video attributes and colour pair.
  struct rendition {
    attr_t attrs = A_NORMAL;
    int pair = 0;
    friend bool operator==(const rendition&, const rendition&) = default;
  };
  // A member is null when the terminal lacks the capability. The constructor fills them by
  // position, so its list must keep this order.
  struct capabilities {
    const char* cup = nullptr;
    const char* hpa = nullptr;
    const char* cuf = nullptr;
    const char* cuf1 = nullptr;
    const char* cub1 = nullptr;
    const char* cr = nullptr;
    const char* el = nullptr;
    const char* ech = nullptr;
    const char* clear = nullptr;
  };

  // Output: the grid's changes, written by us through terminfo (ncurses' refresh would reset
  // the attributes after every update, tripling the cost of a typed character).
  void flush();
  void write_out();
  void send_raw(const char* sequence);
  rendition render(const cell& c, std::string& glyph);
  void set_rendition(const rendition& r);
  void append(const char* capability);
  bool erasable(const cell& c, const rendition& r) const;
  void move_to(int row, int column);
  void put_glyph(int row, int column, const cell& c);
  void clear_for(const screen& s);
  int colour_pair(int foreground, int background);
  void set_up_keys();
  void set_up_colours();
  void build_crash_reset();
  void install_handlers();
  void restore_handlers();
  void read_mouse();
  void handle_key_code(int code, long long now);
  void repaint_after_resize();
  std::string sgr(const cell& c) const;

  SCREEN* screen_ = nullptr;
  bool done_ = false;
  int rows_ = 0;
  bool utf8_ = true;
  bool colour_ = false;
  bool colours16_ = false;
  // Indexed by foreground * 16 + background, both as ANSI numbers.
  std::array<int, 256> pairs_{};  // 0: not yet allocated
  int next_pair_ = 1;
  const char* shape_set_ = nullptr;
  const char* shape_reset_ = nullptr;
  bool shape_changed_ = false;
  capabilities caps_;
  bool auto_margin_ = false;
  bool eat_newline_glitch_ = false;
  bool back_colour_erase_ = false;
  std::optional<screen> target_;  // as last given to show()
  std::optional<screen> shown_;   // as on the terminal
  std::string out_;
  // This position, the rendition and shown_ record what has been sent. Output that bypasses them
  // must leave the terminal as they say, or mark them unknown as repaint_after_resize() does.
  int at_row_ = 0;  // the terminal's cursor, 0-based, when known
  int at_column_ = 0;
  bool cursor_known_ = false;
  rendition rendition_;
  bool rendition_known_ = false;
  bool repaint_all_ = true;
  bool dirty_ = false;
  int cursor_column_ = 1;
  int cursor_row_ = 1;
  key_decoder decoder_{0, 500};
  std::unordered_map<int, key_binding> keys_;
  std::deque<input_event> events_;
  bool drag_mode_ = false;
  // True from a press inside the grid until the release; moves and releases without it are
  // dropped.
  bool button_down_ = false;
  int last_mouse_column_ = 0;
  int last_mouse_row_ = 0;
  std::array<struct sigaction, flag_signals.size()> old_flag_actions_{};
  std::array<struct sigaction, crash_signals.size()> old_crash_actions_{};
  bool handlers_installed_ = false;
};

ncurses_backend::ncurses_backend() {
  if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO))
    throw std::runtime_error("standard input and output must be a terminal");
  // The size is checked before anything is changed, so a throw here leaves the terminal untouched.
  const auto [columns, rows] = terminal_size();
  if (columns < minimum_columns || rows < minimum_rows)
    throw terminal_too_small(too_small_message(columns, rows));

  // The settings are saved before ncurses alters them and before the handlers go in, so a crash
  // during start-up already finds them.
  have_saved_termios = ::tcgetattr(STDIN_FILENO, &saved_termios) == 0;
  install_handlers();
  // This must come before newterm, as both nl_langinfo and ncurses take the character encoding
  // from the locale.
  std::setlocale(LC_CTYPE, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

  screen_ = terminfo_knows_terminal() ? newterm(nullptr, stdout, stdin) : nullptr;
  // A constructor that throws never gets its destructor run, so each failing exit from here on
  // undoes by hand what has been set up so far.
  if (screen_ == nullptr) {
    restore_handlers();
    throw std::runtime_error("unknown terminal type");
  }
  set_term(screen_);
  // ncurses has the last word on the size, so its own figures are tested too. The message is built
  // first, while the screen still exists.
  if (COLS < minimum_columns || LINES < minimum_rows) {
    const std::string message = too_small_message(COLS, LINES);
    endwin();
    delscreen(screen_);
    restore_handlers();
    throw terminal_too_small(message);
  }
  rows_ = LINES;

  // In raw mode Ctrl-C arrives as a character instead of a signal; the decoder reports it and
  // next_event() throws ctrl_break.
  raw();
  noecho();
  // Without the translation of carriage return to newline, Enter can be told from Ctrl-J.
  nonl();
  keypad(stdscr, TRUE);
  intrflush(stdscr, FALSE);
  // A delay the user has set stays; otherwise ncurses waits 100 ms after an ESC for the rest of a
  // key sequence, not its usual second.
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(100);

  set_up_colours();
  set_up_keys();

  shape_set_ = terminfo_string("Ss");
  shape_reset_ = terminfo_string("Se");
  caps_ = {terminfo_string("cup"),  terminfo_string("hpa"), terminfo_string("cuf"),
           terminfo_string("cuf1"), terminfo_string("cub1"), terminfo_string("cr"),
           terminfo_string("el"),   terminfo_string("ech"), terminfo_string("clear")};
  // move_to() falls back on this capability for every move that the relative ones cannot make, so
  // nothing can be drawn without it.
  if (caps_.cup == nullptr) {
    endwin();
    delscreen(screen_);
    restore_handlers();
    throw std::runtime_error("the terminal cannot address the cursor");
  }
  // tigetflag gives -1 for a name that is no flag and 0 for an absent one, hence the test for more
  // than 0.
  auto_margin_ = tigetflag("am") > 0;
  eat_newline_glitch_ = tigetflag("xenl") > 0;
  back_colour_erase_ = tigetflag("bce") > 0;

  // An interval of 0 stops ncurses from merging a press and a release into a click, so each is
  // reported by itself and without delay.
  mouseinterval(0);
  mousemask(BUTTON1_PRESSED | BUTTON1_RELEASED | REPORT_MOUSE_POSITION, nullptr);
  // ncurses asks only for presses and releases; dragging needs motion while a button is held.
  drag_mode_ = terminfo_string("kmous") != nullptr;

  // This needs shape_reset_ from above, and it comes before the modes below are switched on, so a
  // crash at any later point can undo them.
  build_crash_reset();
  // ncurses' one refresh: its start-up output; from here on the cells are ours to send.
  refresh();
  // Alt keys as ESC + key, the old setting saved for the exit.
  send_raw("\033[?1036s\033[?1036h");
  if (drag_mode_) send_raw("\033[?1002h");
}

// Our output and putp's share stdout; ncurses flushes its own after each of its calls.
void ncurses_backend::send_raw(const char* sequence) {
  // Pending cell output must leave first, or the sequence would overtake text meant to come before
  // it.
  write_out();
  putp(sequence);
  std::fflush(stdout);
}

ncurses_backend::~ncurses_backend() {
  // Harmless after an earlier shutdown(), which then returns at once. endwin must have run before
  // the screen is deleted.
  shutdown();
  if (screen_ != nullptr) delscreen(screen_);
}

void ncurses_backend::set_up_colours() {
  const char* no_colour = std::getenv("NO_COLOR");
  // An empty NO_COLOR does not count. On this return colour_ stays false, and render() and sgr()
  // use only bold and reverse.
  if ((no_colour != nullptr && *no_colour != '\0') || !has_colors()) return;
  start_color();
  // This makes pair 0 the terminal's own default colours, which console cells are drawn in.
  use_default_colors();
  colour_ = COLORS >= 8;
  colours16_ = COLORS >= 16;
}

void ncurses_backend::set_up_keys() {
  const auto bind = [this](int code, special_key key, key_modifier modifier) {
    // try_emplace keeps the first binding of a code, so the order below is a ranking: ncurses' own
    // codes come first, and the alternates fill only what is left.
    keys_.try_emplace(code, key_binding{key, modifier, 0});
  };
  const std::array<std::pair<int, special_key>, 10> pad{{{KEY_UP, special_key::up},
                                                         {KEY_DOWN, special_key::down},
                                                         {KEY_LEFT, special_key::left},
                                                         {KEY_RIGHT, special_key::right},
                                                         {KEY_HOME, special_key::home},
                                                         {KEY_END, special_key::end},
                                                         {KEY_PPAGE, special_key::page_up},
                                                         {KEY_NPAGE, special_key::page_down},
                                                         {KEY_IC, special_key::ins},
                                                         {KEY_DC, special_key::del}}};
  for (const auto& [code, key] : pad) bind(code, key, key_modifier::none);
  const std::array<std::pair<int, special_key>, 10> shifted{{{KEY_SR, special_key::up},
                                                             {KEY_SF, special_key::down},
                                                             {KEY_SLEFT, special_key::left},
                                                             {KEY_SRIGHT, special_key::right},
                                                             {KEY_SHOME, special_key::home},
                                                             {KEY_SEND, special_key::end},
                                                             {KEY_SPREVIOUS, special_key::page_up},
                                                             {KEY_SNEXT, special_key::page_down},
                                                             {KEY_SIC, special_key::ins},
                                                             {KEY_SDC, special_key::del}}};
  for (const auto& [code, key] : shifted) bind(code, key, key_modifier::shift);
  bind(KEY_FIND, special_key::home, key_modifier::none);
  bind(KEY_SELECT, special_key::end, key_modifier::none);
  bind(KEY_BACKSPACE, special_key::backspace, key_modifier::none);
  bind(KEY_ENTER, special_key::enter, key_modifier::none);
  bind(KEY_BTAB, special_key::back_tab, key_modifier::none);
  // Function keys 13-60 of xterm-style entries: F1-F12 with Shift, Ctrl, Ctrl+Shift, Alt.
  const std::array<key_modifier, 5> banks{key_modifier::none, key_modifier::shift, key_modifier::ctrl,
                                          key_modifier::ctrl, key_modifier::alt};
  // Each bank holds twelve keys. Code 15 gives (15 - 1) % 12 = 2 and 14 / 12 = 1, which is F3 with
  // Shift; code 40 gives 3 and 3, F4 with Ctrl. The cast relies on special_key listing F1 to F12
  // in a row.
  for (int n = 1; n <= 60; ++n)
    bind(KEY_F(n), static_cast<special_key>(static_cast<int>(special_key::f1) + (n - 1) % 12),
         banks[static_cast<std::size_t>((n - 1) / 12)]);
  // Keypad keys in application mode give their digits.
  const std::array<std::pair<int, char>, 5> keypad_digits{
      {{KEY_A1, '7'}, {KEY_A3, '9'}, {KEY_B2, '5'}, {KEY_C1, '1'}, {KEY_C3, '3'}}};
  for (const auto& [code, character] : keypad_digits) keys_.try_emplace(code, key_binding{std::nullopt, key_modifier::none, character});

  // Codes from well above KEY_MAX stay clear of the predefined ones.
  int next_code = KEY_MAX + 512;
  for (const alternate& a : alternates()) {
    // key_defined gives the code already bound to the sequence, 0 when it is free, and a negative
    // number when it conflicts with another key. A bound sequence keeps its code and only gets a
    // meaning here.
    int code = key_defined(a.sequence.c_str());
    if (code < 0) continue;  // a prefix of another key, or the other way round
    if (code == 0) {
      while (true) {
        // Extended terminfo entries may have taken codes in this area, so bound ones are skipped.
        // The string that keybound returns belongs to the caller and has to be freed.
        char* bound = keybound(next_code, 0);
        if (bound == nullptr) break;
        std::free(bound);
        ++next_code;
      }
      code = next_code++;
      if (define_key(a.sequence.c_str(), code) != OK) continue;
    }
    bind(code, a.key, a.modifier);
  }
}

void ncurses_backend::build_crash_reset() {
  std::string reset = "\033[?1000l\033[?1002l\033[?1003l\033[?1006l\033[?1036r";
  reset += shape_reset_ != nullptr ? shape_reset_ : "\033[0 q";
  // rmcup comes last, so attributes, cursor and keypad are reset before the terminal leaves the
  // full-screen display.
  for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"})
    if (const char* s = terminfo_string(name)) reset += s;
  // Only what fits the fixed buffer is kept, and the length is the handler's sign that there is
  // something to write.
  crash_reset_length = std::min(reset.size(), crash_reset.size());
  std::memcpy(crash_reset.data(), reset.data(), crash_reset_length);
}

void ncurses_backend::install_handlers() {
  // A signal noted during an earlier session must not end this one.
  pending_signal = 0;
  struct sigaction flag {};
  flag.sa_handler = on_flag_signal;
  sigemptyset(&flag.sa_mask);
  flag.sa_flags = 0;  // no SA_RESTART: a wait is cut short
  for (std::size_t i = 0; i < flag_signals.size(); ++i)
    ::sigaction(flag_signals[i], &flag, &old_flag_actions_[i]);
  struct sigaction crash {};
  crash.sa_handler = on_crash_signal;
  sigemptyset(&crash.sa_mask);
  // The default action returns as soon as the handler is entered, so a second crash of the same
  // kind inside it ends the process instead of looping.
  crash.sa_flags = SA_RESETHAND;
  for (std::size_t i = 0; i < crash_signals.size(); ++i)
    ::sigaction(crash_signals[i], &crash, &old_crash_actions_[i]);
  handlers_installed_ = true;
}

void ncurses_backend::restore_handlers() {
  // Several exits call this; the flag keeps a second call from installing the old actions again.
  if (!handlers_installed_) return;
  for (std::size_t i = 0; i < flag_signals.size(); ++i)
    ::sigaction(flag_signals[i], &old_flag_actions_[i], nullptr);
  for (std::size_t i = 0; i < crash_signals.size(); ++i)
    ::sigaction(crash_signals[i], &old_crash_actions_[i], nullptr);
  handlers_installed_ = false;
  crash_reset_length = 0;
}

int ncurses_backend::colour_pair(int foreground, int background) {
  // Foreground 11 on background 1 uses slot 177. The reference lets the new number be stored for
  // later calls.
  int& pair = pairs_[static_cast<std::size_t>(foreground * 16 + background)];
  // Numbered by hand: alloc_pair takes a never-initialised pair for black on black.
  if (pair == 0 && next_pair_ < COLOR_PAIRS && init_extended_pair(next_pair_, foreground, background) == OK)
    pair = next_pair_++;
  // When no pair is left or ncurses refuses one, this is 0, and the cell appears in the default
  // colours.
  return pair;
}

ncurses_backend::rendition ncurses_backend::render(const cell& c, std::string& glyph) {
  // The glyph's bytes go into the caller's string and the way to draw them is returned.
  // Line-drawing characters outside UTF-8 need both parts, since the letter is right only in the
  // alternate character set.
  rendition r;
  glyph.clear();
  if (utf8_) {
    char bytes[4];
    int length = 0;
    cp437_append_utf8(c.ch, bytes, length);
    glyph.assign(bytes, static_cast<std::size_t>(length));
  } else if (c.ch >= 32 && c.ch < 127) {
    glyph = static_cast<char>(c.ch);
  } else if (const char letter = cp437_acs_letter(c.ch); letter != 0) {
    const chtype acs = NCURSES_ACS(letter);
    glyph = static_cast<char>(acs & A_CHARTEXT);
    r.attrs |= static_cast<attr_t>(acs & A_ALTCHARSET);
  } else {
    glyph = cp437_ascii_fallback(c.ch);
  }
  // Console cells keep the terminal's own colours, whatever their attribute says.
  if (c.console) return r;
  const int foreground = c.attr & 0x0F;
  const int background = (c.attr >> 4) & 0x0F;
  if (!colour_) {
    // Any background colour becomes reverse and the bright bit becomes bold: 0x70 is reverse, 0x0F
    // bold, 0x78 both, and 0x07 plain.
    if ((background & 0x07) != 0) r.attrs |= A_REVERSE;
    if ((foreground & 0x08) != 0) r.attrs |= A_BOLD;
  } else if (colours16_) {
    // For 0x4E the foreground is 14: its low bits 6 map to 3, and the bright bit makes that 11.
    // The background 4 maps to 1.
    r.pair = colour_pair(vga_to_ansi[foreground & 7] + (foreground & 8),
                         vga_to_ansi[background & 7] + (background & 8));
  } else {
    // With eight colours a bright foreground is drawn bold, and a bright background loses its
    // brightness.
    if ((foreground & 0x08) != 0) r.attrs |= A_BOLD;
    r.pair = colour_pair(vga_to_ansi[foreground & 7], vga_to_ansi[background & 7]);
  }
  return r;
}

namespace {
// vid_puts accepts only a plain function with no argument of the caller's own, so the string to
// fill has to be reached through this pointer. It is set before each use.
std::string* output_target = nullptr;
int to_output(int c) {
  output_target->push_back(static_cast<char>(c));
  return c;
}
}  // namespace

void ncurses_backend::set_rendition(const rendition& r) {
  if (rendition_known_ && r == rendition_) return;
  output_target = &out_;
  int pair = r.pair;
  // The pair goes through the pointer as an int, to match init_extended_pair; the 0 before it is
  // the short form, which is not used here.
  vid_puts(r.attrs, 0, &pair, to_output);
  rendition_ = r;
  rendition_known_ = true;
}

void ncurses_backend::append(const char* capability) {
  if (capability != nullptr) out_ += capability;
}

// A blank that erasing can draw: the terminal erases in the current background only with bce.
bool ncurses_backend::erasable(const cell& c, const rendition& r) const {
  // Bold does not rule a blank out, since it would not show on one. Reverse does, as an erased
  // cell would not come out reversed.
  if (c.ch != ' ' && c.ch != 0) return false;
  if ((r.attrs & (A_REVERSE | A_ALTCHARSET)) != 0) return false;
  return r.pair == 0 || back_colour_erase_;
}

void ncurses_backend::move_to(int row, int column) {
  if (cursor_known_ && row == at_row_ && column == at_column_) return;
  std::string best;
  // tiparm returns a buffer that its next call may overwrite, so each result is copied into a
  // string at once.
  if (caps_.cup != nullptr) best = tiparm(caps_.cup, row, column);
  const auto consider = [&best](std::string candidate) {
    // The shortest sequence wins, and on a tie the earlier one stays. On an xterm, one step right
    // is ESC [ C, three bytes, where the absolute move takes at least six.
    if (best.empty() || candidate.size() < best.size()) best = std::move(candidate);
  };
  // The relative moves need a known position in the same row.
  if (cursor_known_ && row == at_row_) {
    if (caps_.hpa != nullptr) consider(tiparm(caps_.hpa, column));
    if (column > at_column_) {
      if (caps_.cuf != nullptr) consider(tiparm(caps_.cuf, column - at_column_));
      if (caps_.cuf1 != nullptr && column - at_column_ <= 4) {
        std::string steps;
        for (int i = at_column_; i < column; ++i) steps += caps_.cuf1;
        consider(steps);
      }
    } else {
      // A carriage return is usually a single byte, which beats the other ways back to the first
      // column.
      if (column == 0 && caps_.cr != nullptr) consider(caps_.cr);
      if (caps_.cub1 != nullptr && at_column_ - column <= 4) {
        std::string steps;
        for (int i = column; i < at_column_; ++i) steps += caps_.cub1;
        consider(steps);
      }
    }
  }
  out_ += best;
  at_row_ = row;
  at_column_ = column;
  cursor_known_ = true;
}

void ncurses_backend::put_glyph(int row, int column, const cell& c) {
  // Without xenl, writing the last cell of the last row would scroll the screen.
  if (row == LINES - 1 && column == COLS - 1 && auto_margin_ && !eat_newline_glitch_) return;
  std::string glyph;
  const rendition r = render(c, glyph);
  move_to(row, column);
  set_rendition(r);
  out_ += glyph;
  // After the last column the terminal may hold the wrap back, so the next move must use the
  // absolute form.
  if (++at_column_ >= COLS) cursor_known_ = false;  // a pending wrap: the position is uncertain
}

// Clears the terminal in the most frequent erasable blank of the grid and records it so.
void ncurses_backend::clear_for(const screen& s) {
  std::unordered_map<int, int> counts;
  cell best_cell{' ', console_text_attribute, true};
  int best_count = 0;
  std::string glyph;
  for (const cell& c : s.cells()) {
    if (!erasable(c, render(c, glyph))) continue;
    // Blanks are counted by attribute, with all console blanks together under -1, a key no
    // attribute can have.
    const int key = c.console ? -1 : c.attr;
    const int n = ++counts[key];
    if (n > best_count) {
      best_count = n;
      best_cell = {' ', c.attr, c.console};
    }
  }
  shown_ = screen(s.rows(), s.columns());
  if (caps_.clear == nullptr) {
    // No way to clear: every cell is sent.
    best_cell = {0, 0xFF, true};
  } else {
    // The colours are set before the clear because a terminal with bce fills the screen with the
    // current background. If 1200 blanks share one attribute, this draws them all and the loop in
    // flush() skips them.
    set_rendition(render(best_cell, glyph));
    append(caps_.clear);
    at_row_ = 0;
    at_column_ = 0;
    cursor_known_ = true;
  }
  for (int row = 1; row <= s.rows(); ++row)
    for (int column = 1; column <= s.columns(); ++column) shown_->at(column, row) = best_cell;
}

void ncurses_backend::show(const screen& s) {
  if (done_) return;
  // The whole grid is copied, so the caller may go on changing its own; of several calls before a
  // flush only the last is drawn.
  target_ = s;
  dirty_ = true;
}

void ncurses_backend::place_cursor(int column, int row) {
  cursor_column_ = column;
  cursor_row_ = row;
  dirty_ = true;
}

void ncurses_backend::flush() {
  if (done_ || !dirty_) return;
  dirty_ = false;
  if (target_) {
    const screen& s = *target_;
    // On the first drawing, after a resize and for a grid of another size, nothing on the terminal
    // can be relied on, so the comparison starts from a cleared screen.
    if (repaint_all_ || !shown_ || shown_->rows() != s.rows() || shown_->columns() != s.columns()) clear_for(s);
    repaint_all_ = false;
    // The grid can be larger than the window after a resize; only the part that fits is sent.
    const int last_row = std::min(s.rows(), LINES);
    const int last_column = std::min({s.columns(), COLS, minimum_columns});
    std::string glyph;
    for (int row = 1; row <= last_row; ++row) {
      for (int column = 1; column <= last_column;) {
        const cell& c = s.at(column, row);
        if (shown_->at(column, row) == c) {
          ++column;
          continue;
        }
        const rendition r = render(c, glyph);
        // Counts equal neighbours to the right, including those already correct on the terminal,
        // as erasing them again costs nothing extra.
        int run = 1;
        while (column + run <= last_column && s.at(column + run, row) == c) ++run;
        // On an 80-column terminal a run of 40 blanks from column 41 ends at 41 + 40 - 1 = 80, and
        // el clears it. On a wider one a run never reaches COLS, so el cannot wipe what lies
        // beside the grid, and ech is used for runs of six or more.
        const bool to_edge = column + run - 1 == COLS;
        if (erasable(c, r) && (to_edge ? caps_.el != nullptr : caps_.ech != nullptr && run >= 6)) {
          move_to(row - 1, column - 1);
          set_rendition(r);
          out_ += to_edge ? std::string(caps_.el) : std::string(tiparm(caps_.ech, run));
          // Neither erase moves the cursor, so the position noted by move_to() still holds and
          // only the cells need recording.
          for (int i = 0; i < run; ++i) shown_->at(column + i, row) = c;
          column += run;
          continue;
        }
        put_glyph(row - 1, column - 1, c);
        shown_->at(column, row) = c;
        ++column;
      }
    }
  }
  // The cursor moves last because drawing has dragged it about. The stored position counts from 1
  // and terminfo from 0, and a position outside the window goes to its nearest edge.
  move_to(std::clamp(cursor_row_ - 1, 0, LINES - 1), std::clamp(cursor_column_ - 1, 0, COLS - 1));
  write_out();
}

void ncurses_backend::write_out() {
  if (!out_.empty()) std::fwrite(out_.data(), 1, out_.size(), stdout);
  out_.clear();
  std::fflush(stdout);
}

void ncurses_backend::set_cursor_shape(cursor_shape shape) {
  if (done_) return;
  flush();
  if (shape_set_ != nullptr) {
    if (shape == cursor_shape::normal && shape_reset_ != nullptr)
      send_raw(shape_reset_);
    else
      send_raw(tparm(shape_set_, shape == cursor_shape::insert ? 2 : shape == cursor_shape::overwrite ? 4 : 0));
  } else {
    // Without Ss only the visibility can vary: insert gets the very visible cursor, the other
    // shapes the normal one.
    curs_set(shape == cursor_shape::insert ? 2 : 1);
  }
  // Tells shutdown() that there is a shape to undo.
  shape_changed_ = true;
}

void ncurses_backend::beep() {
  if (done_) return;
  flush();
  ::beep();
  std::fflush(stdout);
}

void ncurses_backend::pause(std::chrono::milliseconds duration) {
  if (done_) return;
  // What has been drawn must be visible during the pause, not after it.
  flush();
  napms(static_cast<int>(duration.count()));
}

void ncurses_backend::read_mouse() {
  MEVENT m{};
  // One KEY_MOUSE can stand for several queued reports, so the queue is emptied.
  while (getmouse(&m) == OK) {
    const long long time = now_ms();
    // A press outside the grid is ignored, but a move or release there is kept and clamped, so a
    // drag that leaves the grid still follows and ends. On a 100-column window a release at x 94
    // counts as column 80.
    const bool inside = m.x >= 0 && m.y >= 0 && m.x < minimum_columns && m.y < rows_;
    const int column = std::clamp(m.x + 1, 1, minimum_columns);
    const int row = std::clamp(m.y + 1, 1, rows_);
    if ((m.bstate & BUTTON1_PRESSED) != 0) {
      if (!inside) continue;
      button_down_ = true;
      events_.push_back({input_event::kind::mouse_press, 0, column, row, time});
    } else if ((m.bstate & BUTTON1_RELEASED) != 0) {
      if (!button_down_) continue;
      button_down_ = false;
      events_.push_back({input_event::kind::mouse_release, 0, column, row, time});
    } else if ((m.bstate & REPORT_MOUSE_POSITION) != 0) {
      // Only a move to another cell is reported. The press has set the last cell too, so the first
      // move must already leave it.
      if (!button_down_ || (column == last_mouse_column_ && row == last_mouse_row_)) continue;
      events_.push_back({input_event::kind::mouse_move, 0, column, row, time});
    } else {
      continue;
    }
    last_mouse_column_ = column;
    last_mouse_row_ = row;
  }
}

void ncurses_backend::repaint_after_resize() {
  // ncurses redraws its own (blank) window after a resize; let it, then draw the grid in full.
  refresh();
  // Everything believed about the terminal is dropped together: cells, position and rendition.
  // Keeping any of them could make flush() leave out something it needs to send.
  repaint_all_ = true;
  cursor_known_ = false;
  rendition_known_ = false;
  dirty_ = true;
  flush();
}

void ncurses_backend::handle_key_code(int code, long long now) {
  if (code == KEY_RESIZE) {
    repaint_after_resize();
    return;
  }
  if (code == KEY_MOUSE) {
    read_mouse();
    return;
  }
  const auto found = keys_.find(code);
  if (found == keys_.end()) {
    // An unbound code still goes to the decoder, with its time, rather than being dropped here.
    decoder_.feed_unknown(now);
  } else if (found->second.key) {
    decoder_.feed_key(*found->second.key, found->second.modifier, now);
  } else {
    decoder_.feed_char(static_cast<unsigned char>(found->second.character), now);
  }
}

input_event ncurses_backend::next_event() {
  if (done_) throw std::logic_error("the terminal is shut down");
  flush();
  for (;;) {
    // Waiting mouse events go first, then finished keys, then signals; the terminal is read only
    // when none of these is at hand. Each pass of the loop feeds one of them and looks again.
    if (!events_.empty()) {
      const input_event e = events_.front();
      events_.pop_front();
      return e;
    }
    if (const auto r = decoder_.next()) {
      if (r->type == key_decoder::result::kind::ctrl_break) throw ctrl_break{};
      // The bell sounds at once, but the code is still returned like any other key.
      if (r->code == key_decoder::unmappable) ::beep();
      return input_event::of_key(r->code);
    }
    if (const int s = pending_signal; s != 0) {
      // Cleared before the throw, so that a caller who catches the exception and waits again does
      // not meet the same signal twice.
      pending_signal = 0;
      if (s == SIGINT) throw ctrl_break{};
      throw terminated_by_signal{s};
    }
    const long long now = now_ms();
    const long long wait = decoder_.wait_ms(now);
    // A negative wait means the decoder has no deadline. With 20 left the read blocks for 20 ms;
    // with 300 left, or none, for 50, so that signals are looked at in between.
    wtimeout(stdscr, wait < 0 ? poll_ms : static_cast<int>(std::min<long long>(wait, poll_ms)));
    wint_t ch = 0;
    const int got = wget_wch(stdscr, &ch);
    if (got == ERR) {
      // The time ran out or the read was cut short; the decoder learns the time so that an
      // unfinished sequence can come to its end.
      decoder_.idle(now_ms());
    } else if (got == KEY_CODE_YES) {
      handle_key_code(static_cast<int>(ch), now_ms());
    } else {
      decoder_.feed_char(static_cast<char32_t>(ch), now_ms());
    }
  }
}

void ncurses_backend::shutdown() {
  if (done_) return;
  // The last changes go out while done_ is still false, as flush() does nothing after that.
  flush();
  // Plain attributes first, so the shell does not inherit the last cell's colours.
  set_rendition({});
  move_to(LINES - 1, 0);
  write_out();
  mvcur(-1, -1, LINES - 1, 0);  // ncurses learns where the cursor is before it leaves
  if (drag_mode_) send_raw("\033[?1002l");
  mousemask(0, nullptr);
  if (shape_changed_) {
    send_raw(shape_reset_ != nullptr ? shape_reset_ : "\033[0 q");
    curs_set(1);
  }
  send_raw("\033[?1036r");
  done_ = true;
  endwin();
  std::fflush(stdout);
  // The handlers go last: a crash anywhere above still resets the terminal.
  restore_handlers();
}

std::string ncurses_backend::sgr(const cell& c) const {
  // Each string starts with a reset, so it holds whatever came before it. It is built by hand
  // because it is used after ncurses has ended.
  if (c.console) return "\033[0m";
  const int foreground = c.attr & 0x0F;
  const int background = (c.attr >> 4) & 0x0F;
  std::string out = "\033[0";
  if (!colour_) {
    if ((foreground & 8) != 0) out += ";1";
    if ((background & 7) != 0) out += ";7";
  } else if (colours16_) {
    // For 0x4E this gives 90 + 3 = 93 and then 40 + 1 = 41, or ESC [0;93;41m. With eight colours
    // the same cell becomes ESC [0;1;33;41m.
    out += ";" + std::to_string((foreground & 8 ? 90 : 30) + vga_to_ansi[foreground & 7]);
    out += ";" + std::to_string((background & 8 ? 100 : 40) + vga_to_ansi[background & 7]);
  } else {
    if ((foreground & 8) != 0) out += ";1";
    out += ";" + std::to_string(30 + vga_to_ansi[foreground & 7]);
    out += ";" + std::to_string(40 + vga_to_ansi[background & 7]);
  }
  return out + "m";
}

void ncurses_backend::shutdown_leaving(const screen& s, int last_row) {
  // ncurses must have left first, so that these rows are printed on the ordinary screen and stay
  // there when the program ends.
  shutdown();
  std::string out;
  for (int row = 1; row <= std::min(last_row, s.rows()); ++row) {
    // Blank console cells at the end of a row are not printed; coloured blanks are, since they
    // show.
    int end = s.columns();
    while (end > 0 && s.at(end, row).console && s.at(end, row).ch == ' ') --end;
    // Starts empty for each row because the row before ended with a reset, so the first cell
    // always sends its attribute.
    std::string current;
    for (int column = 1; column <= end; ++column) {
      const cell& c = s.at(column, row);
      std::string attribute = sgr(c);
      if (attribute != current) {
        out += attribute;
        current = std::move(attribute);
      }
      if (utf8_) {
        char bytes[4];
        int length = 0;
        cp437_append_utf8(c.ch, bytes, length);
        out.append(bytes, static_cast<std::size_t>(length));
      } else {
        out += cp437_ascii_fallback(c.ch);
      }
    }
    out += "\033[0m\n";
  }
  std::fputs(out.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

// Exceptions from the constructor pass straight to the caller, who owns the terminal once this
// returns.
std::unique_ptr<ncurses_terminal> ncurses_terminal::open() { return std::make_unique<ncurses_backend>(); }

ncurses_terminal::~ncurses_terminal() = default;

}  // namespace quintavo
