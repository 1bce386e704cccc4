#include "cli/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "cli/messages.h"

namespace quintavo {

namespace {

// Codes of the long options without a short one.
enum : int {
  option_list = 256,
  option_set,
  option_check,
  option_apply,
  option_format,
  option_diff,
  option_edit,
};

constexpr std::array<option, 12> long_options = {{
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"list", no_argument, nullptr, option_list},
    {"check", no_argument, nullptr, option_check},
    {"set", no_argument, nullptr, option_set},
    {"apply", required_argument, nullptr, option_apply},
    {"format", required_argument, nullptr, option_format},
    {"directory", required_argument, nullptr, 'C'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"diff", no_argument, nullptr, option_diff},
    {"edit", no_argument, nullptr, option_edit},
    {nullptr, 0, nullptr, 0},
}};
// '+': stop at each operand, which the loop takes itself; ':': a missing value is told apart.
constexpr const char* short_options = "+:hVC:n";

command_line usage_error(std::string problem, bool wrong_option = false) {
  command_line result;
  result.mode = run_mode::usage_error;
  result.problem = std::move(problem);
  result.wrong_option = wrong_option;
  return result;
}

const option* long_option_of(int code) {
  for (const option& o : long_options) {
    if (o.name != nullptr && o.val == code) return &o;
  }
  return nullptr;
}

// What getopt_long could not take, in the core utilities' words. `element` is the argument the
// option stood in; `code` is '?' or ':'.
std::string option_problem(std::string_view element, int code, int option_code) {
  const bool is_long = element.starts_with("--");
  if (!is_long) {
    const std::string letter = visible(std::string(1, static_cast<char>(option_code)));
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
  for (const option& o : long_options) {
    if (o.name != nullptr && std::string_view(o.name).starts_with(typed)) {
      possibilities += std::string(" '--") + o.name + "'";
      ++matches;
    }
  }
  if (matches > 1) {
    return "option '--" + visible(typed) + "' is ambiguous; possibilities:" + possibilities;
  }
  return "unrecognized option '" + visible(element) + "'";
}

bool looks_negative(std::string_view argument) {
  return argument.size() >= 2 && argument[0] == '-' && argument[1] >= '0' && argument[1] <= '9';
}

// The mode options in the order given, to name two that do not go together.
struct mode_given {
  run_mode mode;
  const char* name;
};

}  // namespace

command_line parse_command_line(int argc, const char* const* argv) {
  command_line result;
  std::vector<mode_given> modes;
  bool format_given = false;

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
  for (;;) {
    if (!in_group) element = std::max(optind, 1);
    const int before = std::max(optind, 1);
    const int code = getopt_long(argc, seen.data(), short_options, long_options.data(), nullptr);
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
    switch (code) {
      case 'h': modes.push_back({run_mode::help, "--help"}); break;
      case 'V': modes.push_back({run_mode::version, "--version"}); break;
      case option_list: modes.push_back({run_mode::list, "--list"}); break;
      case option_check: modes.push_back({run_mode::check, "--check"}); break;
      case option_edit: modes.push_back({run_mode::list_in_editor, "--edit"}); break;
      case option_set: modes.push_back({run_mode::set, "--set"}); break;
      case option_apply:
        modes.push_back({run_mode::apply, "--apply"});
        result.apply_file = value_of(optarg);
        break;
      case option_format: {
        const std::string_view name = value_of(optarg);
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
        break;
      }
      case 'C': result.directory = value_of(optarg); break;
      case 'n': result.dry_run = true; break;
      case option_diff: result.diff = true; break;
      default:  // '?' or ':'
        return usage_error(option_problem(argv[element], code, optopt), true);
    }
  }

  for (std::size_t i = 1; i < modes.size(); ++i) {
    if (modes[i].mode != modes[0].mode) {
      return usage_error(std::string(modes[0].name) + " and " + modes[i].name +
                         " do not go together");
    }
  }
  const run_mode mode = modes.empty() ? run_mode::edit : modes[0].mode;
  const char* const mode_name = modes.empty() ? "" : modes[0].name;
  if (mode == run_mode::help || mode == run_mode::version) {
    if (argc != 2) return usage_error(std::string(mode_name) + " goes alone");
    result.mode = mode;
    return result;
  }

  const bool changes = mode == run_mode::set || mode == run_mode::apply;
  if ((result.dry_run || result.diff) && !changes) {
    return usage_error(std::string(result.dry_run ? "--dry-run" : "--diff") +
                       " goes with --set or --apply");
  }
  if (format_given) {
    if (mode != run_mode::list && mode != run_mode::check &&
        !(changes && (result.diff || result.dry_run))) {
      return usage_error("--format goes with --list, --check, --diff or --dry-run");
    }
    if (mode != run_mode::list && result.format == list_format::csv) {
      return usage_error(std::string(mode == run_mode::check ? "--check" : "--diff") +
                         " writes text or json, not csv");
    }
  }
  if (mode == run_mode::set && (result.operands.size() < 2 || result.operands.size() > 3)) {
    return usage_error("--set takes PROGRAM LEVEL and an optional COMMENT");
  }
  if (mode == run_mode::apply && !result.operands.empty()) {
    return usage_error("--apply takes its changes from FILE alone, not from " +
                       visible(result.operands[0]));
  }
  // Programs are named as they stand in the run directory; -C or OTHERRUN picks another one.
  const std::size_t programs = mode == run_mode::set     ? 1
                               : mode == run_mode::apply ? 0
                                                         : result.operands.size();
  for (std::size_t i = 0; i < programs; ++i) {
    const std::string& name = result.operands[i];
    if (name.find('/') != std::string::npos) {
      return usage_error(
          "a program is named without a directory (-C or OTHERRUN names the run directory): " +
          visible(name));
    }
    if (name == "-") return usage_error("'-' names no program file");
  }
  result.mode = mode;
  return result;
}

}  // namespace quintavo
