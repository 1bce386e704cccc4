/*
 * Writes the given bytes to a temporary file and closes it at once, so that from then on it is
 * reached by its path alone, for reading as for removal after keep().
 */
#include "platform/private_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/input_file.h"
#include "platform/io_error.h"

namespace quintavo {

namespace {

std::string private_directory() {
  const char* tmp = std::getenv("TMPDIR");
  // A relative one would name a place under whatever directory the process is in by then.
  std::string directory = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
  // The directory ends in one slash because the name is joined straight onto it.
  if (directory.back() != '/') directory += '/';
  return directory;
}

}  // namespace

private_file::private_file(std::string_view base, std::string_view bytes) {
  const std::string directory = private_directory();
  if (const int err = temp_.create(directory, base, 0600); err != 0)
    throw_errno(err, "creating a file in " + directory, true);
  path_ = temp_.path();
  for (std::string_view left = bytes; !left.empty();) {
    const ssize_t written = ::write(temp_.fd(), left.data(), left.size());
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, so it is reported as a full disk.
    if (written <= 0) throw_errno(written < 0 ? errno : ENOSPC, "writing " + path_, true);
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  if (const int err = temp_.close(); err != 0) throw_errno(err, "writing " + path_, true);
}

std::string private_file::read(std::size_t limit) const { return read_input_file(path_, limit); }

void private_file::keep() {
  // The flag makes a second keep() do nothing.
  if (!kept_) (void)temp_.keep();
  kept_ = true;
}

void private_file::remove() noexcept {
  // Once kept, the file is no longer temp_'s to remove, so it is unlinked by path.
  if (kept_) {
    (void)::unlink(path_.c_str());
  } else {
    temp_.remove();
  }
}

}  // namespace quintavo
