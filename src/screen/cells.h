// SPDX-License-Identifier: GPL-3.0-or-later
// The in-memory screen: a grid of CP437 bytes with VGA colour attributes, and the screen
// operations that write into it. Nothing here talks to a terminal.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quintavo {

inline constexpr int screen_columns = 80;
// The fewest rows the editor's screens need; with the 80 columns, the least window it takes.
inline constexpr int least_screen_rows = 22;

// The nominal attribute of the console text attribute (drawn in the terminal's defaults).
inline constexpr std::uint8_t console_text_attribute = 0x07;

struct cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  // Drawn in the terminal's own default colours (the console text attribute); `attr` then
  // holds the nominal console attribute.
  bool console = false;

  friend bool operator==(const cell&, const cell&) = default;
};

class screen {
 public:
  explicit screen(int rows, int columns = screen_columns);

  int rows() const noexcept { return rows_; }
  int columns() const noexcept { return columns_; }

  // 1-based column and row; both must lie on the screen.
  cell& at(int column, int row) { return cells_[index(column, row)]; }
  const cell& at(int column, int row) const { return cells_[index(column, row)]; }
  bool contains(int column, int row) const noexcept {
    return column >= 1 && column <= columns_ && row >= 1 && row <= rows_;
  }

  const std::vector<cell>& cells() const noexcept { return cells_; }

 private:
  std::size_t index(int column, int row) const {
    return static_cast<std::size_t>(row - 1) * static_cast<std::size_t>(columns_) +
           static_cast<std::size_t>(column - 1);
  }
  int rows_;
  int columns_;
  std::vector<cell> cells_;
};

std::uint8_t colour_attribute(std::uint8_t foreground, std::uint8_t background);

void fill_screen(screen& s, std::uint8_t attribute, std::uint8_t character);
// Attribute 0 keeps the cells' attributes. Writes past column 80 go on at column 1 of the
// next row; nothing is written beyond the last row.
void put_text(screen& s, int column, int row, std::uint8_t attribute, std::string_view text);
void put_chars(screen& s, int column, int row, std::string_view text);
void put_text_right(screen& s, int column, int row, std::uint8_t attribute, std::string_view text);
// Every '~' switches between the normal and the highlight attribute and takes no cell.
void put_marked_text(screen& s, int column, int row, std::uint8_t highlight, std::uint8_t normal,
                     std::string_view text);
void draw_titled_box(screen& s, int left, int top, int right, int bottom,
                     std::uint8_t frame_attribute, std::uint8_t title_attribute,
                     std::uint8_t interior_attribute, std::uint8_t line_style,
                     std::string_view title);

// Writes in the console text attribute (cells marked `console`), wrapping like put_text.
void put_console_text(screen& s, int column, int row, std::string_view text);
// Every cell becomes a space in the console text attribute.
void clear_to_console(screen& s);

}  // namespace quintavo
