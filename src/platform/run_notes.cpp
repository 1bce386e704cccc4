// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/run_notes.h"

#include <array>
#include <cstddef>

namespace quintavo {

namespace {

constexpr std::size_t note_count = 5;
std::array<bool, note_count> said{};
run_note_sink sink_now = nullptr;
std::vector<std::string> kept;

}  // namespace

std::string_view run_note_text(run_note note) {
  switch (note) {
    case run_note::waiting_for_lock:
      return "waiting for the run directory's lock: another process holds it";
    case run_note::waiting_for_record_lock:
      return "waiting for a record's lock: another process holds it";
    case run_note::locks_waited_out:
      return "waited 2 s in all for locks other processes hold: going on without them";
    case run_note::no_lock:
      return "the run directory's file system takes no lock: this run goes on without one";
    case run_note::no_log_daemon:
      return "no system log daemon listens at /dev/log: the changes of this run are not logged";
  }
  return {};
}

void note_once(run_note note) {
  bool& once = said.at(static_cast<std::size_t>(note));
  if (once) return;
  // Marked before the text goes out, so a sink that notes the same thing again returns at once.
  once = true;
  if (sink_now != nullptr) {
    sink_now(run_note_text(note));
  } else {
    kept.emplace_back(run_note_text(note));
  }
}

bool noted(run_note note) { return said.at(static_cast<std::size_t>(note)); }

void set_run_note_sink(run_note_sink sink) { sink_now = sink; }

std::vector<std::string> take_kept_notes() {
  std::vector<std::string> notes;
  notes.swap(kept);
  return notes;
}

}  // namespace quintavo
