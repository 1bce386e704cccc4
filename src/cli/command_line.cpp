// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "cli/messages.h"
#include "cli/modes.h"

namespace quintavo {

namespace {

// getopt_long's codes: a mode's is mode_code plus its row in the table, an option's its short
// letter or option_code plus its row.
constexpr int mode_code = 256;
constexpr int option_code = 512;

struct getopt_tables {
  std::vector<option> long_options;
  std::string short_options = "+:";  // '+': stop at each operand; ':': a missing value told apart
};

const getopt_tables& tables() {
  static const getopt_tables built = [] {
    getopt_tables t;
    const auto modes = mode_table();
    for (std::size_t i = 0; i < modes.size(); ++i) {
      const mode_entry& m = modes[i];
      if (m.option.empty()) continue;
      const int code = m.short_option != 0 ? m.short_option : mode_code + static_cast<int>(i);
      t.long_options.push_back({m.option.data() + 2,
                                m.argument.empty() ? no_argument : required_argument, nullptr,
                                code});
      if (m.short_option != 0) t.short_options += std::string(1, m.short_option);
    }
    const auto options = option_table();
    for (std::size_t i = 0; i < options.size(); ++i) {
      const option_entry& o = options[i];
      if (o.name == "--") continue;
      const int code = o.short_option != 0 ? o.short_option : option_code + static_cast<int>(i);
      t.long_options.push_back(
          {o.name.data() + 2, o.argument.empty() ? no_argument : required_argument, nullptr, code});
      if (o.short_option != 0)
        t.short_options += std::string(1, o.short_option) + (o.argument.empty() ? "" : ":");
    }
    t.long_options.push_back({nullptr, 0, nullptr, 0});
    return t;
  }();
  return built;
}

// The row of a mode's code, or nullptr.
const mode_entry* mode_of_code(int code) {
  const auto modes = mode_table();
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const mode_entry& m = modes[i];
    if (m.option.empty()) continue;
    if (code == (m.short_option != 0 ? m.short_option : mode_code + static_cast<int>(i))) return &m;
  }
  return nullptr;
}

// The name of an option's code ("--format"), or empty.
std::string_view option_name_of(int code) {
  const auto options = option_table();
  for (std::size_t i = 0; i < options.size(); ++i) {
    const option_entry& o = options[i];
    if (code == (o.short_option != 0 ? o.short_option : option_code + static_cast<int>(i)))
      return o.name;
  }
  return {};
}

// A wrong option gets getopt's words and the "Try" line; any other problem, its own line.
enum class usage_problem { other, wrong_option };

command_line usage_error(std::string problem, usage_problem kind = usage_problem::other) {
  command_line result;
  result.mode = run_mode::usage_error;
  result.problem = std::move(problem);
  result.wrong_option = kind == usage_problem::wrong_option;
  return result;
}

const option* long_option_of(int code) {
  for (const option& o : tables().long_options) {
    if (o.name != nullptr && o.val == code) return &o;
  }
  return nullptr;
}

// What getopt_long could not take, in the core utilities' words. `element` is the argument the
// option stood in; `code` is '?' or ':'.
std::string option_problem(std::string_view element, int code, int option_code) {
  const bool is_long = element.starts_with("--");
  if (!is_long) {
    const std::string letter = terminal_safe(std::string(1, static_cast<char>(option_code)));
    return code == ':' ? "option requires an argument -- '" + letter + "'"
                       : "invalid option -- '" + letter + "'";
  }
  if (option_code != 0) {
    const option* o = long_option_of(option_code);
    const std::string name = std::string("--") + (o != nullptr ? o->name : "");
    return code == ':' ? "option '" + name + "' requires an argument"
                       : "option '" + name + "' doesn't allow an argument";
  }
  const std::string_view typed = element.substr(2, element.find('=') - 2);
  std::string possibilities;
  int matches = 0;
  for (const option& o : tables().long_options) {
    if (o.name != nullptr && std::string_view(o.name).starts_with(typed)) {
      possibilities += std::string(" '--") + o.name + "'";
      ++matches;
    }
  }
  if (matches > 1) {
    return "option '--" + terminal_safe(typed) + "' is ambiguous; possibilities:" + possibilities;
  }
  return "unrecognized option '" + terminal_safe(element) + "'";
}

bool looks_negative(std::string_view argument) {
  return argument.size() >= 2 && argument[0] == '-' && argument[1] >= '0' && argument[1] <= '9';
}

// The mode options in the order given, to name two that do not go together.
struct mode_given {
  run_mode mode;
  std::string_view name;
};

// An option beside the mode: its value into `result`, or a usage problem.
std::optional<std::string> take_option(std::string_view name, std::string_view value,
                                       command_line& result, bool& format_given) {
  if (name == "--format") {
    if (value == "text") {
      result.format = list_format::text;
    } else if (value == "csv") {
      result.format = list_format::csv;
    } else if (value == "json") {
      result.format = list_format::json;
    } else {
      return "unknown format '" + terminal_safe(value) + "'; the formats are text, csv and json";
    }
    format_given = true;
  } else if (name == "--directory") {
    result.directory = std::string(value);
    if (result.directory->empty()) return "-C names no directory: DIR is empty";
  } else if (name == "--dry-run") {
    result.dry_run = true;
  } else if (name == "--diff") {
    result.diff = true;
  } else if (name == "--exit-code") {
    result.exit_code = true;
  } else if (name == "--orphans") {
    result.orphans = true;
  } else if (name == "--quiet") {
    result.quiet = true;
  }
  return std::nullopt;
}

// What the arguments say, option by option and operand by operand, before the rules of the mode
// they name are checked; a usage error where getopt_long or an option's value refuses.
struct scanned_arguments {
  command_line result;
  std::vector<mode_given> modes;
  bool format_given = false;
};
std::optional<command_line> scan_arguments(int argc, const char* const* argv,
                                           scanned_arguments& scanned) {
  command_line& result = scanned.result;
  // getopt_long sees a negative number as the digits alone, an operand it passes by.
  std::vector<char*> seen;
  for (int i = 0; i < argc; ++i) {
    auto* const argument = const_cast<char*>(argv[i]);
    seen.push_back(i > 0 && looks_negative(argument) ? argument + 1 : argument);
  }
  seen.push_back(nullptr);
  const auto value_of = [&](const char* value) {
    for (int i = 1; i < argc; ++i) {
      if (value == seen[i] && seen[i] != argv[i]) return argv[i];  // a negative number
    }
    return value;
  };

  // getopt_long keeps its place in globals; optind 0 starts it afresh.
  optind = 0;
  opterr = 0;
  bool in_group = false;  // inside "-nC..." past its first letter
  int element = 1;        // the argument the next option comes from
  bool short_help = false;
  bool long_help = false;
  for (;;) {
    if (!in_group) element = std::max(optind, 1);
    const int before = std::max(optind, 1);
    const int code = getopt_long(argc, seen.data(), tables().short_options.c_str(),
                                 tables().long_options.data(), nullptr);
    if (code == -1) {
      if (optind >= argc) break;
      if (optind == before + 1 && std::string_view(argv[before]) == "--") {
        for (int i = optind; i < argc; ++i) result.operands.emplace_back(argv[i]);
        break;
      }
      result.operands.emplace_back(argv[optind++]);
      in_group = false;
      continue;
    }
    in_group = optind == before;
    if (code == '?' || code == ':')
      return usage_error(option_problem(argv[element], code, optopt), usage_problem::wrong_option);
    if (const mode_entry* m = mode_of_code(code)) {
      scanned.modes.push_back({m->mode, m->option});
      if (m->mode == run_mode::help) {
        const bool long_form = std::string_view(argv[element]).starts_with("--");
        short_help = short_help || !long_form;
        long_help = long_help || long_form;
      }
      if (!m->argument.empty()) result.apply_file = value_of(optarg);
      continue;
    }
    const char* const value = optarg != nullptr ? value_of(optarg) : "";
    if (auto problem = take_option(option_name_of(code), value, result, scanned.format_given))
      return usage_error(std::move(*problem));
  }
  result.brief_help = short_help && !long_help;
  return std::nullopt;
}

// The rules of the mode named: which options and operands go with it. Empty when they hold.
std::optional<std::string> mode_problem(const mode_entry& entry, const std::string& mode_name,
                                        const command_line& result, bool format_given) {
  const bool batch = entry.policy == output_policy::batch;
  if ((result.dry_run || result.diff) && !batch)
    return std::string(result.dry_run ? "--dry-run" : "--diff") +
           " goes with --set, --apply or --remove";
  if (result.exit_code && !result.dry_run) return std::string("--exit-code goes with --dry-run");
  if (result.orphans && entry.mode != run_mode::remove)
    return std::string("--orphans goes with --remove");
  if (result.quiet && entry.mode != run_mode::check)
    return std::string("--quiet goes with --check");
  if (entry.mode == run_mode::remove && result.orphans == !result.operands.empty())
    return result.orphans
               ? "--remove --orphans takes no PROGRAM: name the programs in a run of their own"
               : "--remove takes PROGRAM... (names or wildcards) or --orphans";
  if (format_given) {
    if (entry.formats == no_format || (batch && !result.diff && !result.dry_run))
      return "--format goes with --list, --check, --diff or --dry-run";
    if ((entry.formats & csv_format) == 0 && result.format == list_format::csv) {
      const std::string writer = !batch ? mode_name : result.diff ? "--diff" : "--dry-run";
      return writer + " writes text or json, not csv";
    }
  }
  if (entry.operands == operand_kind::set &&
      (result.operands.size() < 2 || result.operands.size() > 3))
    return mode_name + " takes PROGRAM LEVEL and an optional COMMENT";
  if (entry.operands == operand_kind::none && !result.operands.empty())
    return mode_name + " takes its changes from FILE alone, not from " +
           terminal_safe(result.operands[0]);
  // Programs are named as they stand in the run directory; -C or OTHERRUN picks another one.
  const std::size_t programs = entry.operands == operand_kind::set        ? 1
                               : entry.operands == operand_kind::programs ? result.operands.size()
                                                                          : 0;
  for (std::size_t i = 0; i < programs; ++i) {
    const std::string& name = result.operands[i];
    if (name.find('/') != std::string::npos)
      return "a program is named without a directory (-C or OTHERRUN names the run directory): " +
             terminal_safe(name);
    if (name == "-") return std::string("'-' names no program file");
  }
  return std::nullopt;
}

}  // namespace

command_line parse_command_line(int argc, const char* const* argv) {
  scanned_arguments scanned;
  if (auto refused = scan_arguments(argc, argv, scanned)) return std::move(*refused);
  command_line& result = scanned.result;
  const std::vector<mode_given>& modes = scanned.modes;

  for (std::size_t i = 1; i < modes.size(); ++i) {
    if (modes[i].mode != modes[0].mode) {
      return usage_error(std::string(modes[0].name) + " and " + std::string(modes[i].name) +
                         " do not go together");
    }
  }
  const run_mode mode = modes.empty() ? run_mode::walk : modes[0].mode;
  const mode_entry& entry = mode_of(mode);
  const std::string mode_name(modes.empty() ? "" : modes[0].name);
  if (entry.run != nullptr && !entry.enters_run_directory) {
    // "--help --help" is still help; anything else beside it is a mistake worth saying.
    if (static_cast<int>(modes.size()) != argc - 1) return usage_error(mode_name + " goes alone");
    result.mode = mode;
    return result;
  }
  if (auto problem = mode_problem(entry, mode_name, result, scanned.format_given))
    return usage_error(std::move(*problem));
  result.mode = mode;
  return result;
}

}  // namespace quintavo
