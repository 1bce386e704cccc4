#include "platform/terminal_question.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace quintavo {

namespace {
constexpr std::size_t answer_limit = 256;
}  // namespace

std::optional<std::string> ask_terminal(std::string_view question) {
  const unique_fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty) return std::nullopt;
  if (write_all(tty.get(), question) != 0) return std::nullopt;
  std::string answer;
  for (;;) {
    char c = 0;
    const ssize_t got = ::read(tty.get(), &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    // CR too: an editor may have left the terminal without its CR-to-LF translation.
    if (c == '\n' || c == '\r') return answer;
    if (answer.size() < answer_limit) answer += c;
  }
}

}  // namespace quintavo
