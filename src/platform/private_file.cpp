/*
 * Makes a temporary file holding given bytes, and reads it back by its path for as long as it
 * stands. The temporary file object owns the removal until the file is kept; from then on only the
 * stored path leads to it, so removal goes by name.
 */
#include "platform/private_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/failure.h"
#include "platform/input_file.h"
#include "platform/io_error.h"
#include "platform/write_all.h"

namespace quintavo {

namespace {

std::string private_directory() {
  const char* tmp = std::getenv("TMPDIR");
  // A relative one would name a place under whatever directory the process is in by then.
  std::string directory = tmp != nullptr && *tmp == '/' ? tmp : "/tmp";
  if (directory.back() != '/') directory += '/';
  return directory;
}

}  // namespace

private_file::private_file(std::string_view base, std::string_view bytes) {
  const std::string directory = private_directory();
  if (const int err = temp_.create(directory, base, 0600); err != 0)
    throw_failure(err, "creating a file in ", directory, missing::path);
  path_ = temp_.path();
  if (const int err = write_all(temp_.fd(), bytes); err != 0)
    throw_failure(err, "writing ", path_, missing::path);
  // Closed here and checked, since some file systems report a failed write only at close.
  if (const int err = temp_.close(); err != 0) throw_failure(err, "writing ", path_, missing::path);
}

std::string private_file::read(std::size_t limit) const { return read_input_file(path_, limit); }

void private_file::keep() {
  // Handed over once only; later calls change nothing.
  if (!kept_) (void)temp_.keep();
  kept_ = true;
}

void private_file::remove() noexcept {
  // After keeping, `temp_` no longer answers for the file, so the path is unlinked.
  if (kept_) {
    (void)::unlink(path_.c_str());
  } else {
    temp_.remove();
  }
}

}  // namespace quintavo
