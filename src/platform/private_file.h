// A file of the user's own away from the run directory, for a person to edit: in TMPDIR when
// that is absolute (else /tmp), made as a temporary file is (O_EXCL, mode 0600 less the umask,
// so that nobody else reads what it copies), and removed on every exit and signal until kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/temp_file.h"

namespace quintavo {

class private_file {
 public:
  // Makes the file, named after `base`, holding `bytes`; throws io_error at "creating PATH" or
  // "writing PATH".
  private_file(std::string_view base, std::string_view bytes);
  // Removes it unless it was kept.
  ~private_file() = default;
  private_file(const private_file&) = delete;
  private_file& operator=(const private_file&) = delete;

  const std::string& path() const noexcept { return path_; }

  // Every byte it holds now, up to `limit` and one more; throws io_error at "opening PATH" or
  // "reading PATH".
  std::string read(std::size_t limit) const;

  // From now on it stays on every way out; only remove() takes it away.
  void keep();

  // Removes it, kept or not.
  void remove() noexcept;

 private:
  temp_file temp_;
  std::string path_;
  bool kept_ = false;
};

}  // namespace quintavo
