#include "platform/system_log.h"

#include <pwd.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/environment.h"

namespace quintavo {

namespace {

int syslog_priority(log_priority priority) {
  switch (priority) {
    case log_priority::notice: return LOG_NOTICE;
    case log_priority::error: return LOG_ERR;
  }
  return LOG_NOTICE;
}

std::string user_name(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 1024);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int err = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return err == 0 && found != nullptr ? std::string(found->pw_name) : std::string();
  }
}

}  // namespace

void write_system_log(log_priority priority, std::string_view message) {
  // The log keeps its errno to itself: callers may still be reporting one.
  const int saved = errno;
  static const bool opened = [] {
    ::openlog("quintavo", LOG_PID, LOG_AUTHPRIV);
    return true;
  }();
  (void)opened;
  ::syslog(syslog_priority(priority), "%.*s", static_cast<int>(message.size()), message.data());
  errno = saved;
}

acting_user current_acting_user() {
  acting_user who;
  who.uid = ::getuid();
  who.name = user_name(::getuid());
  who.sudo_user = lookup_environment("SUDO_USER");
  char terminal[256];
  if (::ttyname_r(STDIN_FILENO, terminal, sizeof terminal) == 0) who.terminal = terminal;
  const std::string ssh = lookup_environment("SSH_CONNECTION");
  who.ssh_client = ssh.substr(0, ssh.find(' '));
  return who;
}

}  // namespace quintavo
