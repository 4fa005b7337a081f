#pragma once
// The manual page ztv(1), generated at build time from what the program
// itself prints: the command table, each command's help rows and the flags
// with their usage texts and defaults.

#include <string>

#include "ztv/build_info.h"

namespace ztv {

// The page in the man macro language, for the commands of this build (run
// and terminate only when job execution is enabled).
std::string ManualPage(bool jobsEnabled = JobExecutionEnabled());

}  // namespace ztv
