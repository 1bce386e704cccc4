// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/notice_window.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <utility>

#include "screen/fatal.h"
#include "screen/keys.h"

namespace quintavo {

namespace {

// Shows a modal message box with an OK button over the grid and puts back what it covered when it
// closes. Construction sizes and centres the box, saves the cells beneath it and its shadow, and
// draws it; the event loop then runs until a key or the mouse closes it. A move by arrow keys or
// by dragging restores the saved cells, saves those at the new place and draws again. Saving must
// therefore come before drawing, and restoring before the next saving.
struct notice_colours {
  std::uint8_t frame;
  std::uint8_t title;
  std::uint8_t interior;
  std::uint8_t close_square;
  std::uint8_t button_hot;
  std::uint8_t button;
  std::uint8_t button_plain_hot;
  std::uint8_t button_plain;
  std::uint8_t button_shadow;
};

constexpr notice_colours colour_set{0x4C, 0x4E, 0x4F, 0x43, 0x2E, 0x2F, 0x2E, 0x20, 0x40};
constexpr notice_colours monochrome_set{0x70, 0x70, 0x70, 0x70, 0x0F, 0x0F, 0x0F, 0x07, 0x78};

constexpr std::uint8_t shadow_attribute = 0x07;
constexpr std::uint8_t close_square = 254;
constexpr std::uint8_t lower_half_block = 220;
constexpr std::uint8_t upper_half_block = 223;
constexpr std::string_view button_text = "  ~O~K  ";
// The cells the button fills: the text's eight characters less the two tildes, which only mark the
// highlighted letter.
constexpr int button_width = 6;
constexpr std::chrono::milliseconds closing_pause{100};
constexpr const char* no_memory = "Not enough memory to create window";

// The cells of a rectangle as they were before the window covered them.
struct saved_cells {
  // Both corners are included, and the initial right and bottom of -1 describe an empty rectangle,
  // for which restore does nothing.
  int left = 0;
  int top = 0;
  int right = -1;
  int bottom = -1;
  std::vector<cell> cells;
};

class notice {
 public:
  notice(kit& k, std::string_view title, const std::vector<std::string>& texts);
  void run();

 private:
  int right() const { return left_ + width_ - 1; }
  int bottom() const { return top_ + height_ - 1; }
  // Below the last text line. The button's shadow and the bottom frame take the next two rows,
  // which with the top frame makes the four rows that height_ adds to the lines.
  int button_row() const { return top_ + static_cast<int>(lines_.size()) + 1; }
  int button_column() const { return left_ + (width_ - 8) / 2; }

  // Room for the cells under the window; throws std::bad_alloc.
  std::vector<cell> reserve() const;
  void capture(int left, int top, std::vector<cell> buffer);
  void restore(const saved_cells& saved);
  void draw();
  // The button as it looks while the notice waits, or plain once it is taken.
  enum class button_look { waiting, plain };
  void draw_button(button_look look);
  void move_to(int left, int top);
  void remove();
  bool fits(int left, int top) const;

  kit& kit_;
  const notice_colours& colours_;
  std::string title_;
  std::vector<std::string> lines_;
  int width_;
  int height_;
  int left_;
  int top_;
  saved_cells under_;
  // The caller's cursor, taken before draw moves it to the button, for remove to put back.
  int cursor_column_;
  int cursor_row_;
  cursor_shape shape_;
};

notice::notice(kit& k, std::string_view title, const std::vector<std::string>& texts)
    : kit_(k),
      colours_(k.defaults().monochrome ? monochrome_set : colour_set),
      title_(title),
      cursor_column_(k.cursor_column()),
      cursor_row_(k.cursor_row()),
      shape_(k.shape()) {
  const screen& grid = k.grid();
  // A blank line above and below the texts; the lower one is the first to go when the lines are
  // cut.
  lines_.emplace_back();
  for (const std::string& text : texts) lines_.push_back(" " + text);
  lines_.emplace_back();
  // A notice larger than the screen loses lines at the bottom and columns at the right.
  const auto most_lines = static_cast<std::size_t>(std::max(grid.rows() - 4, 0));
  // A grid of 25 rows leaves room for 21 lines, which gives a height of exactly 25.
  if (lines_.size() > most_lines) lines_.resize(most_lines);

  // The title needs ten columns beyond its own length: one of 12 characters makes the box at least
  // 22 + 2 = 24 wide.
  std::size_t longest = title_.size() + 10;
  for (const std::string& line : lines_) longest = std::max(longest, line.size());
  width_ = std::min(static_cast<int>(longest) + 2, grid.columns());
  // Cut to the space inside the frame, so that draw cannot write text over the right border.
  for (std::string& line : lines_)
    if (line.size() > static_cast<std::size_t>(width_ - 2))
      line.resize(static_cast<std::size_t>(width_ - 2));
  height_ = static_cast<int>(lines_.size()) + 4;
  // In 80 columns a width of 30 gives 25, so the box covers columns 25 to 54. A box as wide as the
  // grid would give 0, hence the lower bound of 1.
  left_ = std::max((grid.columns() - width_) / 2, 1);
  top_ = std::max((grid.rows() - height_) / 2, 1);

  std::vector<cell> buffer;
  try {
    buffer = reserve();
  } catch (const std::bad_alloc&) {
    throw screen_kit_error(no_memory);
  }
  capture(left_, top_, std::move(buffer));
  draw();
}

std::vector<cell> notice::reserve() const {
  // The window and its shadow, two columns further right and one row further down.
  std::vector<cell> buffer;
  // Reserved for the full size, even if the grid's edge cuts the shadow off, so filling the buffer
  // in capture never has to allocate.
  buffer.reserve(static_cast<std::size_t>(width_ + 2) * static_cast<std::size_t>(height_ + 1));
  return buffer;
}

// The box must not be on the grid when this runs, or its own cells would be saved as background.
// The rectangle is cut at the grid's edges, since the shadow may reach past them.
void notice::capture(int left, int top, std::vector<cell> buffer) {
  const screen& grid = kit_.grid();
  under_.left = left;
  under_.top = top;
  under_.right = std::min(left + width_ + 1, grid.columns());
  under_.bottom = std::min(top + height_, grid.rows());
  // Clearing keeps the reserved capacity.
  buffer.clear();
  for (int row = under_.top; row <= under_.bottom; ++row)
    for (int column = under_.left; column <= under_.right; ++column)
      buffer.push_back(grid.at(column, row));
  under_.cells = std::move(buffer);
}

void notice::restore(const saved_cells& saved) {
  screen& grid = kit_.grid();
  // Reads the cells row by row, in the order in which capture stored them.
  auto from = saved.cells.begin();
  for (int row = saved.top; row <= saved.bottom; ++row)
    for (int column = saved.left; column <= saved.right; ++column) grid.at(column, row) = *from++;
}

void notice::draw() {
  screen& grid = kit_.grid();
  draw_titled_box(grid, left_, top_, right(), bottom(), colours_.frame, colours_.title,
                  colours_.interior, 2, title_);
  put_text(grid, left_ + 2, top_, colours_.frame, "[ ]");
  grid.at(left_ + 3, top_) = {close_square, colours_.close_square, false};

  for (std::size_t k = 0; k < lines_.size(); ++k)
    if (!lines_[k].empty()) put_chars(grid, left_ + 1, top_ + 1 + static_cast<int>(k), lines_[k]);

  draw_button(button_look::waiting);
  const int column = button_column();
  // A lower half block beside the button and upper half blocks under it, one column to the right,
  // make a shadow half a row high.
  grid.at(column + button_width, button_row()) = {lower_half_block, colours_.button_shadow, false};
  for (int c = column + 1; c <= column + button_width; ++c)
    grid.at(c, button_row() + 1) = {upper_half_block, colours_.button_shadow, false};

  // Only the attribute changes, so the text beneath stays readable in the shadow. The bounds check
  // is needed because only the box itself has to fit on the grid.
  auto shade = [&grid](int c, int r) {
    if (!grid.contains(c, r)) return;
    grid.at(c, r).attr = shadow_attribute;
    grid.at(c, r).console = false;
  };
  for (int r = top_ + 1; r <= bottom(); ++r) {
    shade(right() + 1, r);
    shade(right() + 2, r);
  }
  for (int c = left_ + 2; c <= right() + 2; ++c) shade(c, bottom() + 1);

  // On the O, after the button's two leading spaces.
  kit_.move_cursor(button_column() + 2, button_row());
}

void notice::draw_button(button_look look) {
  const bool plain = look == button_look::plain;
  put_marked_text(kit_.grid(), button_column(), button_row(),
                  plain ? colours_.button_plain_hot : colours_.button_hot,
                  plain ? colours_.button_plain : colours_.button, button_text);
}

bool notice::fits(int left, int top) const {
  return left >= 1 && top >= 1 && left + width_ - 1 <= kit_.grid().columns() &&
         top + height_ - 1 <= kit_.grid().rows();
}

void notice::move_to(int left, int top) {
  if (!fits(left, top) || (left == left_ && top == top_)) return;
  std::vector<cell> buffer;
  try {
    // The new buffer is reserved before anything is touched, so a failure leaves the box and its
    // saved cells intact.
    buffer = reserve();
  } catch (const std::bad_alloc&) {
    // The window stays where it is; two bells stand in for the warning tones.
    kit_.beep();
    kit_.beep();
    return;
  }
  // Restoring comes first, because the old and new places usually overlap and capture must see the
  // background there, not the box.
  restore(under_);
  left_ = left;
  top_ = top;
  capture(left_, top_, std::move(buffer));
  draw();
}

void notice::remove() {
  restore(under_);
  kit_.move_cursor(cursor_column_, cursor_row_);
  kit_.set_cursor_shape(shape_);
}

void notice::run() {
  // Set by Ctrl-F5: the arrow keys then move the box. Mouse presses keep their usual effect
  // meanwhile.
  bool moving = false;
  bool dragging = false;
  int grab_column = 0;
  for (;;) {
    const input_event e = kit_.wait_event();
    if (e.type == input_event::kind::paste || e.type == input_event::kind::refused) {
      kit_.beep();  // pasted text or a refused character never closes the notice
      continue;
    }
    if (e.type == input_event::kind::key) {
      dragging = false;
      if (moving) {
        switch (e.key) {
          case key::up: move_to(left_, top_ - 1); break;
          case key::down: move_to(left_, top_ + 1); break;
          case key::left: move_to(left_ - 1, top_); break;
          case key::right: move_to(left_ + 1, top_); break;
          case key::enter:
          // Ends only the moving; a further Enter or Esc is needed to close the notice.
          case key::esc: moving = false; break;
          default: break;
        }
        continue;
      }
      if (e.key == key::enter || e.key == key::esc || e.key == 'O' || e.key == 'o') break;
      if (e.key == key::ctrl_f5) moving = true;
      continue;
    }
    if (e.type == input_event::kind::mouse_press) {
      // The close square takes the box away before the pause, so the pause already shows the
      // restored grid. The button's way out below pauses with the box still visible.
      if (e.row == top_ && e.column == left_ + 3) {
        remove();
        kit_.pause(closing_pause);
        return;
      }
      if (e.row == button_row() && e.column >= button_column() &&
          e.column < button_column() + button_width)
        break;
      // The brackets beside the close square neither close the notice nor start a drag.
      const bool on_close_mark = e.column >= left_ + 2 && e.column <= left_ + 4;
      if (e.row == top_ && e.column >= left_ && e.column <= right() && !on_close_mark) {
        dragging = true;
        // Keeps the grabbed point under the pointer: a box at column 25 pressed at column 40 gives
        // 15, and a pointer at 45 then puts the left edge at 30.
        grab_column = e.column - left_;
      }
      continue;
    }
    if (dragging &&
        (e.type == input_event::kind::mouse_move || e.type == input_event::kind::mouse_release)) {
      const int columns = kit_.grid().columns();
      const int rows = kit_.grid().rows();
      // Clamped so that dragging past an edge leaves the box against it, where move_to would
      // refuse a place that does not fit. With 80 columns and a width of 30 the left edge stays
      // within 1 to 51.
      move_to(std::clamp(e.column - grab_column, 1, columns - width_ + 1),
              std::clamp(e.row, 1, rows - height_ + 1));
      if (e.type == input_event::kind::mouse_release) dragging = false;
    }
  }
  // Reached by the OK button or a closing key. The pause shows the button in its plain look; the
  // restored grid appears only when the kit next shows the screen.
  draw_button(button_look::plain);
  kit_.pause(closing_pause);
  remove();
}

}  // namespace

// Returns only once the notice is closed. If the cells under the box cannot be reserved, it throws
// screen_kit_error with the grid still unchanged.
void show_notice(kit& k, const std::string& title, const std::vector<std::string>& texts) {
  notice window(k, title, texts);
  window.run();
}

}  // namespace quintavo
