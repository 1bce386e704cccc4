#include "cli/run_directory.h"

#include "platform/directory.h"
#include "records/program_files.h"

namespace quintavo {

std::string chosen_run_directory() { return configured_run_directory(); }

void enter_run_directory(const std::string& run_directory) { change_directory(run_directory); }

}  // namespace quintavo
