// SPDX-License-Identifier: GPL-3.0-or-later
// What a run says once about how it went on, whatever number of records it met so: a lock it
// waits for, a lock it went on without, a log no daemon takes. The caller of the run decides
// where the words go: the modes without a screen at once to standard error, the editor after
// its closing lines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quintavo {

enum class run_note {
  waiting_for_lock,         // a wait for the run directory's lock passed a quarter of a second
  waiting_for_record_lock,  // the same for the lock of a record's own file
  locks_waited_out,         // the waits took the whole budget: locks others hold are gone without
  no_lock,                  // the file system takes no lock there
  no_log_daemon,            // nothing listens at the system log's socket
};

// The words of a note, without the program's name.
std::string_view run_note_text(run_note note);

// Says `note` the first time it is noted in this process; later times it was already said.
// Async-signal-safe it is not: call it from the program's own flow.
void note_once(run_note note);

// Whether `note` was noted in this run.
bool noted(run_note note);

// Where notes go as they are noted; without a sink they are kept for take_kept_notes.
using run_note_sink = void (*)(std::string_view text);
void set_run_note_sink(run_note_sink sink);

// The texts of the notes kept so far, in the order noted, and forgets them.
std::vector<std::string> take_kept_notes();

}  // namespace quintavo
