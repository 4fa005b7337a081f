#pragma once
// The front end: flags, configuration, client set-up and dispatch.

#include <string>
#include <vector>

#include "ztv/build_info.h"
#include "ztv/command.h"

namespace ztv {

// Runs one command; the result is the process exit status.
int mainInternal(const std::vector<std::string>& argv);

// "Zentrova CLI/<version> (<os/arch>)"
std::string GetUserAgent();
// Runs the command word of ctx as the command table says: its help page
// when help is requested and it has one, else its branch. A word that is no
// command of this build answers "Command '...' not found" (exit status 1).
Outcome Dispatch(CommandContext& ctx, bool jobsEnabled = JobExecutionEnabled());

// The space a command acts in: -space-id, else the configured one unless
// -me or -public keeps it out.
std::string ContextSpaceId(const Options& options, const helpers::jsonConfig& config);

// The general help page (no line break at its end): the table's listed
// words, the job-only ones only when job execution is enabled.
std::string UsageMessage(bool jobsEnabled);
// The general help page of this build.
std::string getUsageMessage();

}  // namespace ztv
