// SPDX-License-Identifier: GPL-3.0-or-later
#include "screen/cells.h"

#include <algorithm>
#include <cstddef>

namespace quintavo {

namespace {

// How a run of characters treats the attributes of the cells it lands on.
enum class paint : std::uint8_t { set, keep, console };

// Cells are addressed as the text memory is: row after row, so a run past the last column goes
// on at the first column of the next row. Positions before the first or after the last cell
// are skipped.
class cell_run {
 public:
  // The position counts cells from 0 and the column is not clipped: on 80 columns, column 81 of
  // row 1 gives 80, the same cell as column 1 of row 2, and column 0 of row 2 gives 79, the end of
  // row 1.
  cell_run(screen& s, int column, int row)
      : s_(s),
        position_(static_cast<long>(row - 1) * s.columns() + (column - 1)),
        end_(static_cast<long>(s.rows()) * s.columns()) {}

  void put(std::uint8_t ch, paint how, std::uint8_t attribute) {
    // screen::at does not check its arguments, so this test keeps the write inside the grid. The
    // position moves on even when a cell is skipped, so a run that starts before the first cell
    // still puts its later characters where they belong.
    if (position_ >= 0 && position_ < end_) {
      cell& c = s_.at(static_cast<int>(position_ % s_.columns()) + 1,
                      static_cast<int>(position_ / s_.columns()) + 1);
      c.ch = ch;
      // With paint::keep neither branch runs: only the character changes, and a console cell stays
      // a console cell.
      if (how == paint::set) {
        c.attr = attribute;
        // Left set, the flag would have the cell drawn in the terminal's own colours in spite of
        // its new attribute.
        c.console = false;
      } else if (how == paint::console) {
        c.attr = console_text_attribute;
        c.console = true;
      }
    }
    ++position_;
  }

 private:
  screen& s_;
  long position_;
  long end_;
};

void write_run(screen& s, int column, int row, paint how, std::uint8_t attribute,
               std::string_view text) {
  cell_run run(s, column, row);
  for (char c : text) run.put(static_cast<std::uint8_t>(c), how, attribute);
}

// Attribute 0 means "keep" here, so callers that come through this cannot paint with 0 itself;
// draw_titled_box uses paint::set directly and takes 0 as a real attribute.
paint paint_for(std::uint8_t attribute) { return attribute == 0 ? paint::keep : paint::set; }

struct line_set {
  std::uint8_t top_left, horizontal, top_right, vertical, bottom_right, bottom_left;
};

// Style 2 is double lines; every other style draws single lines.
constexpr line_set single_lines{218, 196, 191, 179, 217, 192};
constexpr line_set double_lines{201, 205, 187, 186, 188, 200};

}  // namespace

screen::screen(int rows, int columns)
    : rows_(rows),
      columns_(columns),
      cells_(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns)) {}

// The background goes in the high four bits: foreground 14 on background 1 gives 0x1E. Nothing is
// masked, so a foreground above 15 would run into the background bits.
std::uint8_t colour_attribute(std::uint8_t foreground, std::uint8_t background) {
  return static_cast<std::uint8_t>((background << 4) | foreground);
}

void fill_screen(screen& s, std::uint8_t attribute, std::uint8_t character) {
  for (int row = 1; row <= s.rows(); ++row)
    for (int column = 1; column <= s.columns(); ++column)
      s.at(column, row) = {character, attribute, false};
}

void put_text(screen& s, int column, int row, std::uint8_t attribute, std::string_view text) {
  write_run(s, column, row, paint_for(attribute), attribute, text);
}

void put_chars(screen& s, int column, int row, std::string_view text) {
  write_run(s, column, row, paint::keep, 0, text);
}

// `column` is where the last character lands: four characters at column 10 start at 7. A text too
// long for that starts at column 1 and runs past `column` instead: five characters at column 3
// fill columns 1 to 5.
void put_text_right(screen& s, int column, int row, std::uint8_t attribute, std::string_view text) {
  const long start = std::max(1L, static_cast<long>(column) - static_cast<long>(text.size()) + 1);
  write_run(s, static_cast<int>(start), row, paint_for(attribute), attribute, text);
}

// Each call starts in the normal attribute, and an unpaired '~' highlights the rest of the text.
// The zero rule applies to each attribute separately, so one may keep the cells' colours while the
// other sets them.
void put_marked_text(screen& s, int column, int row, std::uint8_t highlight, std::uint8_t normal,
                     std::string_view text) {
  cell_run run(s, column, row);
  bool highlighted = false;
  for (char c : text) {
    if (c == '~') {
      highlighted = !highlighted;
      continue;
    }
    const std::uint8_t attribute = highlighted ? highlight : normal;
    run.put(static_cast<std::uint8_t>(c), paint_for(attribute), attribute);
  }
}

void draw_titled_box(screen& s, int left, int top, int right, int bottom,
                     std::uint8_t frame_attribute, std::uint8_t title_attribute,
                     std::uint8_t interior_attribute, std::uint8_t line_style,
                     std::string_view title) {
  const line_set& lines = line_style == 2 ? double_lines : single_lines;
  // Every cell gets a run of its own, so a coordinate off the screen follows the same rule as
  // text: past the last column it wraps to the next row, outside the grid it is skipped.
  auto put = [&](int column, int row, std::uint8_t ch, std::uint8_t attribute) {
    cell_run(s, column, row).put(ch, paint::set, attribute);
  };

  put(left, top, lines.top_left, frame_attribute);
  for (int column = left + 1; column < right; ++column)
    put(column, top, lines.horizontal, frame_attribute);
  // In a box one column wide both corners share a cell; the test lets the left one stand. The test
  // on `bottom` below does the same for a box one row high.
  if (right > left) put(right, top, lines.top_right, frame_attribute);
  for (int row = top + 1; row < bottom; ++row) {
    put(left, row, lines.vertical, frame_attribute);
    if (right > left) put(right, row, lines.vertical, frame_attribute);
  }
  if (bottom > top) {
    put(left, bottom, lines.bottom_left, frame_attribute);
    for (int column = left + 1; column < right; ++column)
      put(column, bottom, lines.horizontal, frame_attribute);
    if (right > left) put(right, bottom, lines.bottom_right, frame_attribute);
  }
  for (int row = top + 1; row < bottom; ++row)
    for (int column = left + 1; column < right; ++column) put(column, row, ' ', interior_attribute);

  // The title gets the cells between the corners less two, so at least one line cell shows on each
  // side of it. With left 1 and right 20 there are 18 cells between, and room for 16.
  const long room = static_cast<long>(right) - left - 3;
  if (room <= 0 || title.empty()) return;
  const std::string_view shown = title.substr(
      0, static_cast<std::size_t>(std::min<long>(room, static_cast<long>(title.size()))));
  // Centres the title between the corners; an odd cell left over falls to the right. With left 1,
  // right 20 and five characters, 2 + (18 - 5) / 2 gives column 8.
  const long first =
      left + 1 + (static_cast<long>(right) - left - 1 - static_cast<long>(shown.size())) / 2;
  // This must come after the top line is drawn, since it overwrites part of it.
  cell_run run(s, static_cast<int>(first), top);
  for (char c : shown) run.put(static_cast<std::uint8_t>(c), paint::set, title_attribute);
}

void put_console_text(screen& s, int column, int row, std::string_view text) {
  write_run(s, column, row, paint::console, 0, text);
}

void clear_to_console(screen& s) {
  for (int row = 1; row <= s.rows(); ++row)
    for (int column = 1; column <= s.columns(); ++column)
      s.at(column, row) = {' ', console_text_attribute, true};
}

}  // namespace quintavo
