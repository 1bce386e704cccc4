// SPDX-License-Identifier: GPL-3.0-or-later
// The real binary as a script runs it: arguments and environment in, standard output, standard
// error and the exit status out; optionally as another user, or with a terminal as its output.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/other_user.h"

namespace quintavo::e2e {

struct script_options {
  std::vector<std::string> environment;  // NAME=value; PATH alone is set besides
  std::optional<uid_t> user;             // drop root to this user (and `group`) first
  gid_t group = 0;
  std::string directory = "/";       // the working directory
  std::string binary;                // another copy of the editor to run; empty: the one built
  bool terminal_output = false;      // standard output (and error) a pseudo-terminal
  std::optional<std::string> input;  // standard input; /dev/null when none
  // Standard output opened from this file (such as /dev/full) instead of the pipe read back.
  std::optional<std::string> output_file;
  // The pipe of standard output closed after this many lines are read, as `head -N` does.
  std::optional<std::size_t> output_lines;
  // Keep the run's note that no log daemon listens. Most tests are not about the log and run
  // where there may or may not be one: without this their `err` has that one line taken out.
  bool keep_log_note = false;
};

// Runs the copy of the editor that `other` may reach, as that user.
inline void run_as(script_options& options, const testing_support::other_user_editor& other) {
  options.binary = other.binary;
  options.user = other.user;
  options.group = other.group;
}

struct script_result {
  int status = -1;  // the exit status; -1 when a signal ended it
  int signal = 0;   // the signal that ended it, or 0
  pid_t pid = -1;   // the process that ran
  std::string out;
  std::string err;        // empty with terminal_output: both go to the terminal
  bool log_note = false;  // the run said that no log daemon listens
};

// The line a run says once where no log daemon listens.
inline constexpr std::string_view no_log_daemon_line =
    "quintavo: no system log daemon listens at /dev/log: the changes of this run are not "
    "logged\n";

script_result run_quintavo(const std::vector<std::string>& arguments,
                           const script_options& options);

// Every entry of a directory: its bytes (a directory: "<dir>", a pipe, socket or device:
// "<special>"), inode, mode, modification and change times, to show that nothing was written,
// created, removed, replaced or changed.
std::map<std::string, std::string> snapshot(const std::filesystem::path& directory);

// Gives every record file (*.QTV, any case) of `directory` the hidden attribute, as a save
// leaves it; where the file system keeps none, nothing.
void hide_records(const std::filesystem::path& directory);

// RFC 4180, strictly: fields quoted or bare, "" inside quotes, records ended by LF (a CR is
// refused everywhere but inside quotes). nullopt and `problem` set for anything else.
std::optional<std::vector<std::vector<std::string>>> parse_csv(const std::string& text,
                                                               std::string& problem);

// Offsets of bytes a terminal could act on: C0 controls but LF, DEL, C1 controls in UTF-8, and
// bytes that are not well-formed UTF-8.
std::vector<std::size_t> control_bytes(const std::string& text);

// Code points in a UTF-8 line.
std::size_t code_points(const std::string& line);

}  // namespace quintavo::e2e
