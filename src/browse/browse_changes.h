// SPDX-License-Identifier: GPL-3.0-or-later
// What the browse screen writes: one program through the walk's edit window, one level (and
// comment) on the marked programs as one batch, and the undo of the last of these. Each gives
// the line to show under the list; a failed read or save is such a line or a notice, never the
// end of the run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "browse/browse_list.h"
#include "editor/edit_window.h"
#include "records/access_record.h"
#include "screen/kit.h"

namespace quintavo {

// One record as a save of this run left it, and what it held before.
struct undo_step {
  std::string program;
  std::optional<access_record> before;  // none: there was no record, or none that read
  std::string after;                    // the bytes the save wrote
  bool created = false;                 // there was no record: the undo removes it
  bool removed = false;                 // the change removed the record: the undo writes it back
};

class browse_changes {
 public:
  explicit browse_changes(std::string run_directory) : run_directory_(std::move(run_directory)) {}

  // The selected program in the edit window, over the whole screen; the caller draws the list
  // again after it.
  // A record that does not read is edited anew only when asked. What another process stored
  // while the window was open is said there, what was typed kept, and the prompt asks again.
  std::string edit_row(
      kit& k, browse_row& row,
      edit_choices::unreadable unreadable = edit_choices::unreadable::ends_the_edit);
  // Why no save of the edit window could replace the row's record, in --check's words; empty
  // when one could.
  static std::string edit_row_refusal(const browse_row& row);
  // `level` and, when given, `comment` on every marked row; the marks are cleared once saved.
  // A stop (a signal, a Ctrl-C typed ahead) is looked for before each save: at most the save
  // under way completes, then it throws as the next key would.
  std::string set_marked(kit& k, browse_list& list, std::int16_t level,
                         const std::optional<std::string>& comment);
  // The records of the marked rows removed, each where it still holds what it was read as; a
  // record another program present shares, unmarked, removes nothing. A stop is looked for
  // before each removal, as before each save of set_marked.
  std::string remove_marked(kit& k, browse_list& list);
  // Back to what the last save replaced, for each record that still holds what it wrote (a
  // record it created removed); every record not undone is named.
  // A stop is looked for before each record, as before each save of set_marked.
  std::string undo(kit& k);

 private:
  std::string_view undo_one(const undo_step& step, const std::string& record_name) const;
  std::string run_directory_;
  std::vector<undo_step> last_;
};

// The notice of a failed read or save: the DOS number and where.
void show_failure(kit& k, const std::string& title, int number, const std::string& place);

}  // namespace quintavo
