// SPDX-License-Identifier: GPL-3.0-or-later
// The save at the confirmation prompt, compared with what the cycle loaded.
#pragma once

#include <cstdint>
#include <string>

#include "records/stored_record.h"
#include "screen/kit.h"

namespace quintavo {

// Saves the record unless another program changed it since `loaded`; then saves nothing,
// beeps, shows the notice window until the operator closes it, and gives false.
bool save_confirmed(kit& k, const std::string& record_name, const record_fingerprint& loaded,
                    std::int16_t level, const std::string& comment, const std::string& program,
                    const std::string& run_directory);

}  // namespace quintavo
