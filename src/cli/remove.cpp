// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/remove.h"

#include <span>
#include <utility>

#include "cli/check_names.h"
#include "cli/list.h"
#include "cli/run_directory.h"
#include "platform/case_index.h"
#include "platform/io_error.h"
#include "records/access_record.h"
#include "records/program_files.h"
#include "records/removal_refusal.h"
#include "records/stored_record.h"

namespace quintavo {

namespace {

// A record to remove: its program (empty for an orphan), its name, and what the check read.
struct doomed_record {
  std::string program;
  std::string record;
  read_digest read;  // of what the check read
};

// What the checks before the first removal found: the records to remove, and the lines of
// those refused.
struct removal_plan {
  std::vector<doomed_record> records;
  std::string refusals;
  std::size_t refused = 0;
};

void refuse(removal_plan& plan, std::string_view program, const std::string& why) {
  if (!plan.refusals.empty()) plan.refusals += '\n';
  plan.refusals += (program.empty() ? std::string("-") : terminal_safe(program)) + ": " + why;
  ++plan.refused;
}

// The record of `program` (or the orphan `record`), read now and judged: what stands there,
// then whether `users`, the program files present that use it, are all among those named.
void plan_record(removal_plan& plan, const std::string& program, const std::string& record,
                 std::span<const std::string> users, const removes_for& named) {
  record_read read = read_record(record);
  if (read.absent()) return;
  const record_row row = row_of_read(program, record_read(read), row_findings::of_the_read);
  if (std::string why = removal_refusal(row, record, users, named); !why.empty())
    return refuse(plan, program, why);
  plan.records.push_back({program, read.file_name(), digest_of(read.fingerprint())});
}

}  // namespace

mode_outcome run_remove(const std::string& run_directory, const remove_request& request,
                        const change_style& style, std::FILE* out) {
  const named_programs named = name_programs(request.programs);
  unmatched_programs unmatched(named);
  removal_plan plan;
  {
    // The checks read through the index of the walk; the removals, later, change what it holds.
    const walk_index_scope index;
    record_groups programs;  // every program file: the users of a shared record
    std::vector<std::string> matched;
    std::vector<std::string> orphans;
    try {
      enter_run_directory(run_directory);
      walk_program_files(program_masks(), run_directory, [&](const std::string& name) {
        programs.add(name);
        if (named.arguments.empty() || !named.masks.admits(name)) return;
        unmatched.met(name);
        matched.push_back(name);
      });
      programs.index();
      if (request.orphans) {
        const program_masks every;
        program_search records(record_pattern, every, directory_search::names_as_stored);
        while (auto name = records.next()) {
          if (programs.group_of(*name).empty()) orphans.push_back(std::move(*name));
        }
        records.throw_if_failed(run_directory);
      }
    } catch (const io_error& e) {
      return run_directory_failure(e);
    }
    if (!unmatched.empty()) return unmatched.outcome(run_directory);

    std::vector<bool> planned(programs.size());
    for (const std::string& program : matched) {
      const std::span<const record_groups::handle> users = programs.group_of(program);
      const std::size_t group = programs.group_index(users);
      if (planned[group]) continue;
      planned[group] = true;
      std::vector<std::string> names;
      for (record_groups::handle h : users) names.push_back(programs.at(h));
      plan_record(plan, program, access_record_name(program), names,
                  [&](std::string_view user) { return named.masks.admits(user); });
    }
    for (const std::string& orphan : orphans)
      plan_record(plan, "", orphan, {}, [](std::string_view) { return false; });
  }
  if (plan.refused > 0) {
    return {.end = mode_end::refused,
            .message = plan.refusals + "\nnothing removed: " + std::to_string(plan.refused) +
                       " record" + (plan.refused == 1 ? "" : "s") + " refused"};
  }

  reported_batch batch(run_directory, "remove", style, out);
  for (const doomed_record& doomed : plan.records) {
    if (!batch.remove(doomed.program, doomed.record, nullptr, &doomed.read)) break;
  }
  const mode_outcome outcome = batch.finish();
  std::string conflicts;
  for (const std::string& record : batch.changed_meanwhile()) {
    if (!conflicts.empty()) conflicts += '\n';
    conflicts += changed_meanwhile_line(record, "it was checked", record_write::removal);
  }
  return with_conflicts(outcome, std::move(conflicts));
}

}  // namespace quintavo
