#pragma once
// Shell completion scripts for ztv, generated at build time from the
// command table and the flags: command words, flags with one or two dashes,
// and local paths for the commands and flags that take them.

#include <string>
#include <string_view>

#include "ztv/build_info.h"

namespace ztv {

// Completes the commands of this build (run and terminate only when job
// execution is enabled) for the program `program`: bash's script defines
// _ztv (for ztv-jobs _ztv_jobs) and registers it for the program; zsh's is
// the _ztv (_ztv-jobs) file of a zsh function folder.
std::string BashCompletion(bool jobsEnabled = JobExecutionEnabled(), std::string_view program = "ztv");
std::string ZshCompletion(bool jobsEnabled = JobExecutionEnabled(), std::string_view program = "ztv");

}  // namespace ztv
