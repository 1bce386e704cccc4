// SPDX-License-Identifier: GPL-3.0-or-later
#include "records/change_log.h"

namespace quintavo {

namespace {

std::string level_of(const logged_contents& side) {
  switch (side.what) {
    case logged_contents::kind::none: return "none";
    case logged_contents::kind::unreadable: return "unreadable";
    case logged_contents::kind::record: return std::to_string(side.record.level);
  }
  return {};
}

std::string comment_of(const logged_contents& side) {
  if (side.what != logged_contents::kind::record) return level_of(side);
  return log_text(side.record.comment);
}

std::string fields(const logged_save& save, const acting_user& who) {
  const logged_contents after =
      save.removed ? logged_contents{} : logged_contents{logged_contents::kind::record, save.after};
  std::string text = "record=" + log_text(save.record_file) + " program=" + log_text(save.program) +
                     " directory=" + log_text(save.directory) + " by=" + std::string(save.by);
  if (save.lock == lock_state::waited_out) text += " lock=waited-out";
  if (save.lock == lock_state::not_taken) text += " lock=none";
  text += " level=" + level_of(save.before) + "->" + level_of(after);
  text += " comment=" + comment_of(save.before) + "->" + comment_of(after);
  text += " user=" + log_text(who.name) + " uid=" + std::to_string(who.uid);
  if (who.euid != who.uid) text += " euid=" + std::to_string(who.euid);
  if (who.login_uid) {
    text +=
        " login_uid=" + std::to_string(*who.login_uid) + " login_user=" + log_text(who.login_name);
  }
  if (!who.sudo_user.empty()) text += " sudo_user=" + log_text(who.sudo_user);
  if (!who.terminal.empty()) text += " tty=" + log_text(who.terminal);
  return text;
}

}  // namespace

std::string change_message(const logged_save& save, const acting_user& who) {
  return (save.hidden_only ? "hidden " : "changed ") + fields(save, who);
}

std::string failed_save_message(const logged_save& save, const io_error& failure,
                                const acting_user& who) {
  const bool unknown = failure.left() == contents_left::unknown;
  return (unknown ? "contents-unknown error=" : "not-saved error=") +
         std::to_string(failure.number()) + " place=" + log_text(failure.place()) + " " +
         fields(save, who);
}

namespace {

// Who runs the process does not change while it runs: asked once, not for every record.
const acting_user& who_acts() {
  static const acting_user who = current_acting_user();
  return who;
}

}  // namespace

// Once the run found no log daemon, a message is not made only to be lost.
void log_change(const logged_save& save) {
  if (system_log_may_listen())
    write_system_log(log_priority::notice, change_message(save, who_acts()));
}

void log_failed_save(const logged_save& save, const io_error& failure) {
  if (system_log_may_listen())
    write_system_log(log_priority::error, failed_save_message(save, failure, who_acts()));
}

}  // namespace quintavo
