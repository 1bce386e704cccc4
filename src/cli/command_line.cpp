#include "cli/command_line.h"

#include <string_view>

#include "cli/messages.h"

namespace quintavo {

namespace {

command_line usage_error(std::string problem) {
  command_line result;
  result.mode = run_mode::usage_error;
  result.problem = std::move(problem);
  return result;
}

}  // namespace

command_line parse_command_line(int argc, const char* const* argv) {
  command_line result;
  bool list = false;
  bool set = false;
  bool check = false;
  bool help = false;
  bool version = false;
  bool format_given = false;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (options_ended || !argument.starts_with('-')) {
      result.operands.emplace_back(argument);
    } else if (argument == "--") {
      options_ended = true;
    } else if (argument == "--list") {
      list = true;
    } else if (argument == "--set") {
      set = true;
    } else if (argument == "--check") {
      check = true;
    } else if (argument == "--help") {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else if (argument.starts_with("--format=")) {
      const std::string_view name = argument.substr(9);
      if (name == "text") {
        result.format = list_format::text;
      } else if (name == "csv") {
        result.format = list_format::csv;
      } else if (name == "json") {
        result.format = list_format::json;
      } else {
        return usage_error("unknown format '" + visible(name) +
                           "'; the formats are text, csv and json");
      }
      format_given = true;
    } else {
      return usage_error("");
    }
  }
  if (help || version) {
    if (argc != 2) return usage_error("");
    result.mode = help ? run_mode::help : run_mode::version;
    return result;
  }
  if (list && set) return usage_error("--list and --set do not go together");
  if (check && (list || set)) return usage_error("--check goes with neither --list nor --set");
  if (format_given && !list && !check) return usage_error("--format goes with --list or --check");
  if (check && result.format == list_format::csv) {
    return usage_error("--check writes text or json, not csv");
  }
  if (set && (result.operands.size() < 2 || result.operands.size() > 3)) {
    return usage_error("--set takes PROGRAM LEVEL and an optional COMMENT");
  }
  // Programs are named as they stand in the run directory; OTHERRUN picks another one.
  const std::size_t programs = set ? 1 : result.operands.size();
  for (std::size_t i = 0; i < programs; ++i) {
    if (result.operands[i].find('/') != std::string::npos) {
      return usage_error(
          "a program is named without a directory (OTHERRUN names the run directory): " +
          visible(result.operands[i]));
    }
  }
  if (set) result.mode = run_mode::set;
  if (list) result.mode = run_mode::list;
  if (check) result.mode = run_mode::check;
  return result;
}

}  // namespace quintavo
