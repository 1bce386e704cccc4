// SPDX-License-Identifier: GPL-3.0-or-later
#include "browse/browse_view.h"

#include <algorithm>
#include <string_view>

#include "browse/browse_keys.h"
#include "text/locale_text.h"

namespace quintavo {

namespace {

// Columns of the list's frame and fields.
constexpr int program_column = 4;  // after the selection arrow and the mark
// With names starting at column 4, this bar leaves them columns 4 to 20, which is 17 cells.
constexpr int level_bar = 21;
constexpr int comment_bar = 27;
// The record's column keeps its width at the right edge; the comment's takes what the window
// gives beyond 80 columns.
constexpr int record_width = 15;

// In an 80-column window the bar stands at 65, so the comment gets columns 29 to 63 and the state
// columns 67 to 79.
int record_bar_of(const screen& s) { return s.columns() - record_width; }

// Cells hold CP437 codes, one byte each, so these are not Unicode values.
constexpr std::uint8_t double_vertical = 186;
constexpr std::uint8_t double_horizontal = 205;
constexpr std::uint8_t single_vertical = 179;
constexpr std::uint8_t arrow = 16;
constexpr std::uint8_t mark = 251;
constexpr std::uint8_t cut_mark = 175;

// Cells outside the grid are dropped, which lets the callers below draw to fixed columns without
// checking the window's size.
void put(screen& s, int column, int row, std::uint8_t ch, std::uint8_t attr) {
  if (s.contains(column, row)) s.at(column, row) = {ch, attr, false};
}

// Writes `text` in columns first..last, blanks after it, a long text cut with a mark.
void put_field(screen& s, int first, int last, int row, std::string_view text, std::uint8_t attr) {
  // Both ends count: columns 4 to 20 give 17.
  const auto room = static_cast<std::size_t>(last - first) + 1;
  for (int c = first; c <= last; ++c) {
    const auto i = static_cast<std::size_t>(c - first);
    std::uint8_t ch = i < text.size() ? static_cast<std::uint8_t>(text[i]) : ' ';
    // The mark takes the last cell when the text is longer than the field: 20 bytes in 17 cells
    // show 16 and the mark, while exactly 17 show whole.
    if (i + 1 == room && text.size() > room) ch = cut_mark;
    put(s, c, row, ch, attr);
  }
}

// The first match of the search in the field's text, shown in the match colours; a wildcard
// that the name matches, the whole name.
void highlight(screen& s, int first, int last, int row, std::string_view text,
               std::string_view search, std::uint8_t attr) {
  if (search.empty()) return;
  const bool mask = is_name_mask(search);
  const std::size_t at = mask ? 0 : find_ignoring_case(text, search);
  if (at == std::string_view::npos) return;
  // The end is inclusive and stops at the field's edge. A 3-letter match at offset 2 of a field
  // starting in column 4 colours columns 6 to 8; one that starts beyond the edge colours nothing,
  // as the loop never runs.
  const int end =
      std::min(last, first + static_cast<int>(at + (mask ? text.size() : search.size())) - 1);
  for (int c = first + static_cast<int>(at); c <= end; ++c) s.at(c, row).attr = attr;
}

// The horizontal line goes down first and the joints overwrite it, so their order matters.
void draw_frame_line(screen& s, int row, std::uint8_t left, std::uint8_t joint, std::uint8_t right,
                     const browse_palette& p) {
  const int right_edge = s.columns();
  const int record_bar = record_bar_of(s);
  put(s, 1, row, left, p.frame);
  for (int c = 2; c < right_edge; ++c) put(s, c, row, double_horizontal, p.frame);
  for (int c : {level_bar, comment_bar, record_bar}) put(s, c, row, joint, p.frame);
  put(s, right_edge, row, right, p.frame);
}

// Heads are written over the frame's top line and must follow it. The bars' columns are shared
// with draw_row, which keeps heads and fields aligned.
void draw_heads(screen& s, const browse_palette& p) {
  const int record_bar = record_bar_of(s);
  draw_frame_line(s, 2, 201, 209, 187, p);
  put_text(s, 2, 2, p.heads, " Program ");
  put_text(s, level_bar + 1, 2, p.heads, " Lvl ");
  put_text(s, comment_bar + 1, 2, p.heads, " Comment ");
  put_text(s, record_bar + 1, 2, p.heads, " Record ");
}

// Right-aligned to three cells, so 7 becomes two blanks and a 7; a longer number stays whole. Rows
// without a level, or not read yet, give an empty field.
std::string level_text(const browse_row& row) {
  if (!has_level(row)) return "";
  std::string text = std::to_string(row.facts.level);
  return std::string(text.size() < 3 ? 3 - text.size() : 0, ' ') + text;
}

// A search wins over the filter. Filters by level, problems or absence have no text to look for,
// so they highlight nothing.
std::string_view match_text(const browse_list& list, const browse_status& status) {
  if (!status.search.empty()) return status.search;
  const row_filter::kind what = list.filter().what;
  if (what != row_filter::kind::text && what != row_filter::kind::name_mask) return {};
  return list.filter().text;
}

// A null row draws an empty line, with bars and frame, for the space below the last program.
void draw_row(screen& s, int line, const browse_row* row, bool selected, std::string_view wanted,
              const browse_palette& p) {
  const int right_edge = s.columns();
  const int record_bar = record_bar_of(s);
  const std::uint8_t base = selected ? p.selected : p.row;
  put(s, 1, line, double_vertical, p.frame);
  put(s, right_edge, line, double_vertical, p.frame);
  put(s, 2, line, selected ? arrow : ' ', base);
  put(s, 3, line, row && row->marked ? mark : ' ', base);
  for (int c : {level_bar, comment_bar, record_bar}) put(s, c, line, single_vertical, base);
  // File names are text of the locale; the cells are CP437.
  const std::string shown_name = row ? locale_text_as_cp437(row->program) : std::string();
  // Views the converted name, which must live until the highlight at the end. Searching the
  // converted text keeps match offsets equal to cell columns.
  const std::string_view program = shown_name;
  const std::string_view comment = row ? std::string_view(row->comment) : std::string_view();
  put_field(s, program_column, level_bar - 1, line, program, base);
  put_field(s, level_bar + 1, comment_bar - 1, line, row ? level_text(*row) : "", base);
  // The blank cells beside the bars lie outside the fields, so they are painted separately to
  // carry the selection's colour across the line.
  put(s, comment_bar + 1, line, ' ', base);
  put_field(s, comment_bar + 2, record_bar - 2, line, comment, base);
  put(s, record_bar - 1, line, ' ', base);
  put(s, record_bar + 1, line, ' ', base);
  // A selected row keeps its one colour. On the others absence is tested last, so it wins over the
  // problem colour when both hold.
  std::uint8_t state_attr = base;
  if (row && !selected && has_problem(*row)) state_attr = p.problem;
  if (row && !selected && is_absent(*row)) state_attr = p.absent;
  put_field(s, record_bar + 2, right_edge - 1, line, row ? state_words(*row) : "", state_attr);
  if (!row) return;
  if (wanted.empty() || !row_matches(*row, wanted)) return;
  highlight(s, program_column, level_bar - 1, line, program, wanted, p.match);
  // A wildcard is matched against the name; highlight would otherwise colour the whole comment for
  // it.
  if (!is_name_mask(wanted))
    highlight(s, comment_bar + 2, record_bar - 2, line, comment, wanted, p.match);
}

// The selection counts from 0 and is shown from 1, except that an empty list gives 0/0. The third
// of 12 shown out of 40 rows reads "3/12 of 40".
std::string counter(const browse_list& list) {
  const std::size_t shown = list.shown().size();
  std::string text =
      std::to_string(shown == 0 ? 0 : list.selected() + 1) + "/" + std::to_string(shown);
  if (shown != list.rows().size()) text += " of " + std::to_string(list.rows().size());
  return text + "  sorted: " + std::string(sort_name(list.order())) +
         (list.reversed() ? " reversed" : "");
}

void draw_title(screen& s, const browse_list& list, const browse_status& status,
                const browse_palette& p) {
  const int right_edge = s.columns();
  put_field(s, 1, right_edge, 1, "", p.title);
  const std::string right = counter(list);
  // A 30-character counter in 80 columns leaves room for 47: the directory takes columns 2 to 48,
  // the counter 50 to 79, with a blank between.
  const int room = right_edge - 1 - static_cast<int>(right.size()) - 2;
  put_field(s, 2, 2 + room - 1, 1, " Quintavo  " + locale_text_as_cp437(status.run_directory),
            p.title);
  put_text(s, right_edge - static_cast<int>(right.size()), 1, p.title, right);
}

std::string filter_words(const browse_list& list, const browse_status& status) {
  switch (list.filter().what) {
    case row_filter::kind::none: return "";
    case row_filter::kind::absent: return "filter: no record";
    case row_filter::kind::problems: return "filter: problems";
    case row_filter::kind::level: return "filter: level " + std::to_string(list.filter().level);
    case row_filter::kind::name_mask:
    case row_filter::kind::text: break;
  }
  // Text and wildcard filters are shown as typed.
  return "filter: " + status.filter_text;
}

// The width of this text also sets where the notice must end, both in draw_status and in
// status_last_notice_column.
std::string status_right(const browse_list& list, const browse_status& status) {
  std::string right = filter_words(list, status);
  if (list.marked() > 0)
    right += (right.empty() ? "" : "   ") + std::to_string(list.marked()) + " marked";
  return right;
}

// The notice in `room` cells, its keys whole: what is cut is the notice's own words.
std::string notice_text(const browse_status& status, std::size_t room) {
  if (status.notice_keys.empty()) return status.notice;
  std::string whole = status.notice + " " + status.notice_keys;
  if (whole.size() <= room) return whole;
  // Two cells go to the cut mark and the blank after it. With 40 cells and 15 of keys, 23
  // characters of the notice stay. The comparison comes first because the unsigned subtraction
  // would wrap when the keys alone fill the room.
  const std::size_t kept =
      room > status.notice_keys.size() + 2 ? room - status.notice_keys.size() - 2 : 0;
  return status.notice.substr(0, kept) + static_cast<char>(cut_mark) + " " + status.notice_keys;
}

void draw_status(screen& s, const browse_list& list, const browse_status& status,
                 const browse_palette& p, int row) {
  const int right_edge = s.columns();
  put_field(s, 1, right_edge, row, "", p.status);
  const std::string right = status_right(list, status);
  const int right_start = right_edge - static_cast<int>(right.size());
  // Keeps one blank column before the right-hand text. This is the same sum as
  // status_last_notice_column, and the two must change together.
  const int last = std::max(right_start - 2, 2);
  // What is being typed comes first, then a notice, then the selected row's state, told when it
  // was read and is not plainly ok. `shown()` holds indexes into `rows()`, hence the double
  // lookup.
  std::string left;
  if (status.typing == browse_status::input::search)
    left = "/" + status.search;
  else if (status.typing == browse_status::input::filter)
    left = "\\" + status.filter_text;
  else if (!status.notice.empty())
    left = notice_text(status, static_cast<std::size_t>(last - 1));
  else if (const auto* r =
               list.shown().empty() ? nullptr : &list.rows()[list.shown()[list.selected()]];
           r && r->read && (r->facts.state != record_state::ok || has_problem(*r)))
    left = state_sentence(*r);
  put_field(s, 2, last, row, left, p.status);
  if (!right.empty()) put_field(s, right_start, right_edge - 1, row, right, p.status);
}

void draw_keys(screen& s, int row, const browse_palette& p) {
  const int right_edge = s.columns();
  // Built once, on the first call. Each ~ in it switches the key colour on or off and takes no
  // column.
  static const std::string keys_line = browse_key_line();
  int column = 1;
  bool key = false;
  for (const char c : keys_line) {
    if (c == '~') {
      key = !key;
      continue;
    }
    put(s, column++, row, static_cast<std::uint8_t>(c), key ? p.key : p.keys);
  }
  while (column <= right_edge) put(s, column++, row, ' ', p.keys);
}

}  // namespace

// Values follow the order of browse_palette's fields, so the fifth, 0x1F, is the selected row. A
// field added in the middle shifts all those after it.
browse_palette colour_palette() {
  return {0x0F, 0x4C, 0x4F, 0x4E, 0x1F, 0x3F, 0x4F, 0x47, 0x0F, 0x0F, 0x03};
}

// Absent rows have the plain row's value here, so their state word alone tells them apart.
browse_palette monochrome_palette() {
  return {0x0F, 0x07, 0x0F, 0x07, 0x70, 0x0F, 0x0F, 0x07, 0x07, 0x0F, 0x07};
}

// Five rows go to the title, the heads, the frame's bottom, the status and the keys. A 25-row
// window has 20 list lines, on rows 3 to 22.
int browse_view_height(const screen& s) { return std::max(s.rows() - 5, 1); }

void draw_browse(screen& s, const browse_list& list, const browse_status& status,
                 const browse_palette& p) {
  draw_title(s, list, status, p);
  draw_heads(s, p);
  const int height = browse_view_height(s);
  // What the search matches, else what the filter's text does.
  const std::string_view wanted = match_text(list, status);
  for (int line = 0; line < height; ++line) {
    const std::size_t position = list.top() + static_cast<std::size_t>(line);
    // Positions past the end of the filtered list become null rows, which also wipes what an
    // earlier, longer list left there.
    const bool there = position < list.shown().size();
    draw_row(s, browse_first_line + line, there ? &list.rows()[list.shown()[position]] : nullptr,
             there && position == list.selected(), wanted, p);
  }
  draw_frame_line(s, browse_first_line + height, 200, 207, 188, p);
  draw_status(s, list, status, p, s.rows() - 1);
  draw_keys(s, s.rows(), p);
}

int status_last_notice_column(const screen& s, const browse_list& list,
                              const browse_status& status) {
  return std::max(s.columns() - static_cast<int>(status_right(list, status).size()) - 2, 2);
}

// Column 2 holds the slash or backslash and the text starts at 3, so four typed letters put the
// cursor at 7. It stops one column short of the right edge. Meant for use while typing: with no
// input open it would measure the filter's text.
int status_cursor_column(const screen& s, const browse_status& status) {
  const std::size_t typed = status.typing == browse_status::input::search
                                ? status.search.size()
                                : status.filter_text.size();
  return std::min(3 + static_cast<int>(typed), s.columns() - 1);
}

}  // namespace quintavo
