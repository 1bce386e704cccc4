// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/system_log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/environment.h"
#include "platform/run_notes.h"
#include "platform/unique_fd.h"
#include "text/visible.h"

namespace quintavo {

std::string log_text(std::string_view text) {
  return "\"" + make_terminal_safe(text, false, "\"\\") + "\"";
}

namespace {

constexpr char log_socket_path[] = "/dev/log";

int syslog_priority(log_priority priority) {
  switch (priority) {
    case log_priority::notice: return LOG_NOTICE;
    case log_priority::error: return LOG_ERR;
  }
  return LOG_NOTICE;
}

// The connection to the log daemon, made at the first message and kept for the run; where
// none can be made, the run says so once and tries no more.
class log_connection {
 public:
  // Sends one datagram (or a NUL-ended message on a stream socket); false when it is lost.
  bool send(const std::string& text) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!fd_ && (given_up_ || !connect())) return false;
      const std::size_t length = text.size() + (stream_ ? 1 : 0);  // the NUL ends a stream one
      if (::send(fd_.get(), text.c_str(), length, MSG_NOSIGNAL) == static_cast<ssize_t>(length))
        return true;
      fd_.reset();  // the daemon was restarted, say: connect again once
    }
    return false;
  }

  // No daemon listened when it was tried: nothing is sent for the rest of the run.
  bool given_up() const noexcept { return given_up_; }

 private:
  bool connect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, log_socket_path, sizeof log_socket_path);
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
      fd_.reset(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
      if (!fd_) break;
      if (::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        stream_ = type == SOCK_STREAM;
        return true;
      }
      if (errno != EPROTOTYPE) break;
    }
    fd_.reset();
    given_up_ = true;
    return false;
  }

  unique_fd fd_;
  bool stream_ = false;
  bool given_up_ = false;
};

// "<PRI>Mmm dd hh:mm:ss quintavo[PID]: ", as syslog(3) forms it.
std::string header(log_priority priority) {
  static const long pid = static_cast<long>(::getpid());
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char stamp[32] = "Jan  1 00:00:00";
  static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (::localtime_r(&now, &local) != nullptr) {
    std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d", months[local.tm_mon % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  }
  char text[96];
  std::snprintf(text, sizeof text,
                "<%d>%s quintavo[%ld]: ", LOG_AUTHPRIV | syslog_priority(priority), stamp, pid);
  return text;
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

// The kernel's login uid; none where it is unset (4294967295) or the kernel keeps none.
std::optional<unsigned long> login_uid() {
  const unique_fd fd(::open("/proc/self/loginuid", O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  char text[24];
  const ssize_t got = ::read(fd.get(), text, sizeof text - 1);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || value == static_cast<uid_t>(-1)) return std::nullopt;
  return value;
}

// SUDO_USER where it can be trusted: root runs, and SUDO_UID names that same user.
std::string trusted_sudo_user() {
  if (::getuid() != 0) return {};
  const std::string name = lookup_environment("SUDO_USER");
  const std::string number = lookup_environment("SUDO_UID");
  if (name.empty() || number.empty()) return {};
  char* end = nullptr;
  errno = 0;
  const unsigned long uid = std::strtoul(number.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || uid == static_cast<uid_t>(-1)) return {};
  return user_name(static_cast<uid_t>(uid)) == name ? name : std::string();
}

log_connection& the_connection() {
  static log_connection connection;
  return connection;
}

}  // namespace

void write_system_log(log_priority priority, std::string_view message) {
  // The log keeps its errno to itself: callers may still be reporting one.
  const int saved = errno;
  if (!the_connection().send(header(priority).append(message))) note_once(run_note::no_log_daemon);
  errno = saved;
}

bool system_log_may_listen() noexcept { return !the_connection().given_up(); }

acting_user current_acting_user() {
  acting_user who;
  who.uid = ::getuid();
  who.euid = ::geteuid();
  who.name = user_name(::getuid());
  who.login_uid = login_uid();
  if (who.login_uid) who.login_name = user_name(static_cast<uid_t>(*who.login_uid));
  who.sudo_user = trusted_sudo_user();
  char terminal[256];
  if (::ttyname_r(STDIN_FILENO, terminal, sizeof terminal) == 0) who.terminal = terminal;
  return who;
}

}  // namespace quintavo
