// What the browse screen writes: one program through the walk's edit window, one level (and
// comment) on the marked programs as one batch, and the undo of the last of these. Each gives
// the line to show under the list; a failed read or save is such a line or a notice, never the
// end of the run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "browse/browse_list.h"
#include "records/access_record.h"
#include "screen/kit.h"

namespace quintavo {

// One record as a save of this run left it, and what it held before.
struct undo_step {
  std::string program;
  std::optional<access_record> before;  // none: there was no record, or none that read
  std::string after;                    // the bytes the save wrote
};

class browse_changes {
 public:
  explicit browse_changes(std::string run_directory) : run_directory_(std::move(run_directory)) {}

  // The selected program in the edit window, over the whole screen; the caller draws the list
  // again after it.
  std::string edit(kit& k, browse_row& row);
  // `level` and, when given, `comment` on every marked row; the marks are cleared once saved.
  // A stop (a signal, a Ctrl-C typed ahead) is looked for before each save: at most the save
  // under way completes, then it throws as the next key would.
  std::string set_marked(kit& k, browse_list& list, std::int16_t level,
                         const std::optional<std::string>& comment);
  // Back to what the last save replaced, for each record that still holds what it wrote.
  std::string undo();

 private:
  std::string run_directory_;
  std::vector<undo_step> last_;
};

// The notice of a failed read or save: the DOS number and where.
void show_failure(kit& k, const std::string& title, int number, const std::string& place);

}  // namespace quintavo
