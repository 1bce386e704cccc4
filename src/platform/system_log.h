// The system log, as every tool that changes access writes to it: syslog(3) with ident
// quintavo, facility LOG_AUTHPRIV and the pid. Where no log daemon listens, a message is lost
// and nothing else changes.
#pragma once

#include <string>
#include <string_view>

namespace quintavo {

enum class log_priority { notice, error };

// One message; the caller has made its text safe (no control bytes).
void write_system_log(log_priority priority, std::string_view message);

// Who a message names: the process's real user, and where the session comes from. Raw bytes
// as the system gives them; empty where there is none.
struct acting_user {
  std::string name;  // of the real uid, empty when the uid has no entry
  unsigned long uid = 0;
  std::string sudo_user;   // SUDO_USER
  std::string terminal;    // ttyname of standard input
  std::string ssh_client;  // the first word of SSH_CONNECTION
};
acting_user current_acting_user();

}  // namespace quintavo
