// SPDX-License-Identifier: GPL-3.0-or-later
// The system log, as every tool that changes access writes to it: syslog(3)'s datagram with
// ident quintavo, facility LOG_AUTHPRIV and the pid, sent on a connection to /dev/log made
// once per run. Where no log daemon listens, a message is lost, the run says so once
// (run_notes.h) and nothing else changes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quintavo {

enum class log_priority { notice, error };

// One message; the caller has made its text safe (no control bytes), each text in it through
// log_text.
void write_system_log(log_priority priority, std::string_view message);

// A text as a message carries it, whatever it is (a comment, a name, a directory, a place):
// between quotes, with every control byte, every byte above 127, the quote and the backslash
// as \xNN, so that nothing in it acts on a terminal, reads as another character (a zero-width
// space, a right-to-left override) or passes for another field.
std::string log_text(std::string_view text);

// False once this run found no log daemon to send to: a message would be lost unmade.
bool system_log_may_listen() noexcept;

// Who a message names, as the system vouches for it: the real and effective users, the login
// user the kernel keeps across su and sudo (/proc/self/loginuid, where set), and SUDO_USER only
// for a caller that is root and whose SUDO_UID names that very user. Raw bytes as the system
// gives them; empty where there is none.
struct acting_user {
  std::string name;  // of the real uid, empty when the uid has no entry
  unsigned long uid = 0;
  unsigned long euid = 0;
  std::optional<unsigned long> login_uid;
  std::string login_name;  // of the login uid
  std::string sudo_user;   // trusted, as above
  std::string terminal;    // ttyname of standard input
};
acting_user current_acting_user();

}  // namespace quintavo
