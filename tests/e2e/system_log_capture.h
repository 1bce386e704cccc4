// SPDX-License-Identifier: GPL-3.0-or-later
// The datagrams syslog(3) really sends, caught at /dev/log in a private mount namespace of a
// child process: a tmpfs stands for /dev there, with every entry of the real one bound in again
// except a log socket, and a socket of the test's own is bound at /dev/log. The machine's own
// /dev and log are never touched; the namespace ends with the child.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quintavo::e2e {

struct captured_log {
  std::string why_not;  // set when no private mount namespace can be made here: skip
  std::string failure;  // set when the capture itself broke
  std::string report;   // what the scenario handed back
  std::vector<std::string> datagrams;
};

// Runs `scenario` in the child, inside the namespace, while the socket listens. The scenario
// must not use test assertions (they would be lost with the child): it hands back a report.
captured_log capture_system_log(const std::function<std::string()>& scenario);

// One datagram as glibc's syslog(3) forms it: "<PRI>Mmm dd hh:mm:ss IDENT[PID]: MESSAGE", the
// pid only with LOG_PID.
struct syslog_datagram {
  int facility = -1;  // LOG_AUTHPRIV is 10
  int severity = -1;  // LOG_NOTICE 5, LOG_ERR 3
  std::string ident;
  long pid = -1;  // -1 without one
  std::string message;
};
std::optional<syslog_datagram> parse_datagram(const std::string& datagram);

}  // namespace quintavo::e2e
