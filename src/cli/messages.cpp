// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/messages.h"

#include <cerrno>
#include <cstring>

#include "text/glyphs.h"

namespace quintavo {

// The locale decides what counts as printable here, so callers pass raw text and need no encoding
// flag of their own.
std::string terminal_safe(std::string_view text) {
  return make_terminal_safe(text, locale_is_utf8());
}

// A negative value from status_of means the end has no fixed status. So failed with number 5 exits
// with 5, while wrong_argument exits with 2 whatever number holds.
int mode_outcome::status() const noexcept {
  const int fixed = status_of(end);
  return fixed >= 0 ? fixed : number;
}

mode_outcome failed_with(int number, std::string message) {
  return {.end = mode_end::failed, .number = number, .message = std::move(message)};
}

mode_outcome run_directory_failed_with(int number, std::string message) {
  const bool its_own = number == dos_error::path_not_found || number == dos_error::access_denied;
  return {.end = its_own ? mode_end::no_run_directory : mode_end::failed,
          .number = number,
          .message = std::move(message)};
}

mode_outcome failure_outcome(const io_error& e) {
  mode_outcome outcome = failed_with(e.number(), e.what());
  if (!e.advice().empty()) outcome.message += "\n" + e.advice();
  return outcome;
}

// The text, with any advice line, is built by failure_outcome; only the end is chosen again here.
mode_outcome run_directory_failure(const io_error& e) {
  mode_outcome outcome = failure_outcome(e);
  return run_directory_failed_with(outcome.number, std::move(outcome.message));
}

namespace {

// The errno of the first failed write to an output, taken when the write failed: errno moves on.
struct failed_output {
  std::FILE* out = nullptr;
  int error = 0;
  bool said = false;  // flush_output returned it
};
// One slot serves all streams: a failure on another stream replaces what was kept, its said flag
// included.
failed_output first_failure;

void note_failure(std::FILE* out) {
  if (first_failure.out == out) return;
  first_failure = {out, errno != 0 ? errno : EIO};
}

}  // namespace

bool write_output(std::FILE* out, std::string_view text) {
  // Cleared so that an errno left by an earlier call is not taken for this write's; if it stays 0,
  // note_failure records EIO.
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) == text.size()) return true;
  note_failure(out);
  return false;
}

mode_outcome flush_output(std::FILE* out, std::string_view what) {
  errno = 0;
  if (std::fflush(out) != 0) note_failure(out);
  // The stream's error flag stays set, so a write that failed earlier is reported even when this
  // flush succeeds.
  if (!std::ferror(out)) return {};
  if (first_failure.out != out) first_failure = {out, EIO};  // failed where we did not see it
  first_failure.said = true;
  const int e = first_failure.error;
  return failed_with(dos_error_from_errno(e),
                     "writing " + std::string(what) + ": " + std::strerror(e));
}

mode_outcome flush_output_unsaid(std::FILE* out, std::string_view what) {
  // Read before the call, because flush_output sets the flag itself and every failure would then
  // look already said.
  const bool said = first_failure.out == out && first_failure.said;
  mode_outcome outcome = flush_output(out, what);
  return said ? mode_outcome{} : outcome;
}

named_programs name_programs(std::vector<std::string> arguments) {
  named_programs named;
  std::vector<std::string> all;
  for (const std::string& argument : arguments) {
    std::vector<std::string> masks = {argument};
    if (auto bytes = utf8_as_glyph_bytes(argument); bytes && *bytes != argument)
      masks.push_back(*bytes);
    // Copied before the move below empties masks.
    all.insert(all.end(), masks.begin(), masks.end());
    named.each.emplace_back(std::move(masks));
  }
  named.arguments = std::move(arguments);
  named.masks = program_masks(std::move(all));
  return named;
}

unmatched_programs::unmatched_programs(named_programs named) : named_(std::move(named)) {
  for (std::size_t i = 0; i < named_.arguments.size(); ++i) left_.push_back(i);
}

void unmatched_programs::met(std::string_view program) {
  // One program can strike out several arguments at once; each[i] belongs to arguments[i], so the
  // indexes serve both.
  std::erase_if(left_, [&](std::size_t i) { return named_.each[i].admits(program); });
}

mode_outcome unmatched_programs::outcome(std::string_view run_directory) const {
  // The end is wrong_argument even with nothing left, so callers ask empty() first.
  mode_outcome result{.end = mode_end::wrong_argument};
  for (std::size_t i : left_) {
    if (!result.message.empty()) result.message += '\n';
    result.message += "no program file in " + terminal_safe(run_directory) + " matches " +
                      terminal_safe(named_.arguments[i]);
  }
  return result;
}

}  // namespace quintavo
