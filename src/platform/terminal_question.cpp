// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/terminal_question.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/noted_stops.h"
#include "platform/signals.h"
#include "platform/unique_fd.h"
#include "platform/write_all.h"

namespace quintavo {

namespace {
constexpr std::size_t answer_limit = 256;

volatile std::sig_atomic_t continued = 0;

extern "C" void note_continued(int) { continued = 1; }

// A continue cuts the read short, so that the question is asked again after a suspend.
class continue_noted {
 public:
  continue_noted() : pushed_(push_signal_handler_always(SIGCONT, note_continued)) {}
  ~continue_noted() {
    if (pushed_) pop_signal_handler(SIGCONT);
  }
  continue_noted(const continue_noted&) = delete;
  continue_noted& operator=(const continue_noted&) = delete;

 private:
  bool pushed_;
};

bool put(int fd, std::string_view text) {
  return write_all(fd, text, on_interrupt::end_at_stop) == 0;
}

}  // namespace

std::optional<std::string> ask_terminal(std::string_view question) {
  const unique_fd tty(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!tty) return std::nullopt;
  const continue_noted resumes;
  continued = 0;
  if (!put(tty.get(), question)) return std::nullopt;
  std::string answer;
  for (;;) {
    // A stop or a resume that comes before the read is seen as one that cuts it short.
    if (!wait_readable_unless(tty.get(),
                              [] { return pending_stop_signal() != 0 || continued != 0; })) {
      if (pending_stop_signal() != 0) return std::nullopt;
      continued = 0;
      if (!put(tty.get(), question)) return std::nullopt;
      continue;
    }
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
