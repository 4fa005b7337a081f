#pragma once
// Shell completion scripts for ztv, generated at build time from the
// command table and the flags: command words, flags with one or two dashes,
// and local paths for the commands and flags that take them.

#include <string>

#include "ztv/build_info.h"

namespace ztv {

// Completes the commands of this build (run and terminate only when job
// execution is enabled).
std::string BashCompletion(bool jobsEnabled = JobExecutionEnabled());  // defines _ztv, registers it for ztv
std::string ZshCompletion(bool jobsEnabled = JobExecutionEnabled());   // the _ztv file of a zsh function folder

}  // namespace ztv
