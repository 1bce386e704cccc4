// A record file taken away: its name unlinked, then the directory synced, so that after a crash
// the record is either whole or gone.
#pragma once

#include <string_view>

#include "platform/record_file.h"

namespace quintavo {

// Unlinks the entry found for `name` (exact spelling first, else ignoring case), with the signals
// held from the unlink until `removed` (a log of it) has run; a symbolic link is removed, never
// followed. Then the directory is synced, unless the caller syncs it once for a batch
// (directory_sync::by_caller, then sync_record_directory). Throws io_error at "removing NAME".
void remove_record_file(std::string_view name, directory_sync sync = directory_sync::after_rename,
                        const replaced_callback& removed = {});

}  // namespace quintavo
