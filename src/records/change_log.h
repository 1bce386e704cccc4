// SPDX-License-Identifier: GPL-3.0-or-later
// The trail of changes in the system log: one message per save that changes a record's bytes,
// one per save that fails. Every text (a comment, a name, the directory, a place) goes through
// log_text (system_log.h): no control byte or byte above 127 reaches the log raw, and no text
// can pass for another field.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/bounded_lock.h"
#include "platform/io_error.h"
#include "platform/system_log.h"
#include "records/access_record.h"

namespace quintavo {

// A record's contents on one side of a save.
struct logged_contents {
  enum class kind { none, unreadable, record };
  kind what = kind::none;
  access_record record;  // with kind::record
};

struct logged_save {
  std::string_view by;           // "editor" or "set"
  std::string_view program;      // the program file the record belongs to
  std::string_view record_file;  // the record's own name
  std::string_view directory;    // the run directory
  logged_contents before;
  access_record after;
  // The weaker of the run directory's lock and the record's own: a change made without a lock
  // says so.
  lock_state lock = lock_state::held;
  bool hidden_only = false;  // the bytes stayed; the record was given the hidden attribute
  bool removed = false;      // the record is gone: `after` is none
};

// changed record="MENU.QTV" program="MENU.EXE" directory="/srv/run" by=set
// [lock=waited-out|lock=none] level=3->9 comment="old"->"new" user="alice" uid=1000 [euid=0]
// [login_uid=1000 login_user="alice"] [sudo_user=".."] [tty=".."]; a removal has
// level=3->none comment="old"->none
std::string change_message(const logged_save& save, const acting_user& who);
// hidden record=... (as a change): the hidden attribute given alone, the bytes as they were
// not-saved error=5 place="creating MENU.QTV" record=... (then as a change); contents-unknown
// instead of not-saved where the failure left the record as no one can tell (io_error::left)
std::string failed_save_message(const logged_save& save, const io_error& failure,
                                const acting_user& who);

// To the system log: the change at LOG_NOTICE, the failure at LOG_ERR, naming the current user.
void log_change(const logged_save& save);
void log_failed_save(const logged_save& save, const io_error& failure);

}  // namespace quintavo
