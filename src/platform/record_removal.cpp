#include "platform/record_removal.h"

#include <unistd.h>

#include <string>

#include "platform/failure.h"
#include "platform/signals.h"

namespace quintavo {

void remove_record_file(std::string_view name, directory_sync sync,
                        const replaced_callback& removed) {
  const std::string path = find_record_file(name);
  {
    const held_signals hold;
    if (::unlink(path.c_str()) != 0) throw_last_failure("removing ", path);
    if (removed) removed(lock_state::held);
  }
  if (sync == directory_sync::after_rename) sync_record_directory(path);
}

}  // namespace quintavo
