#pragma once
// Running an external program and waiting for its exit status.

#include <string>
#include <vector>

#include "helpers/error.h"

namespace helpers {

// Starts `program`, looked up on the search path, with exactly `args` as its
// arguments (no shell: each one arrives as given, whatever it holds), its
// standard input and output on the null device, its standard error this
// process's (its messages say why it failed), and waits for it.
// An interrupt meanwhile ends it too (platform_cleanup.h). Fails with
// `exec: "<program>": <reason>` when it cannot be started, "exit status N"
// when it ends with a status other than 0, "signal: <name>" when a signal
// ends it.
Result<void> RunProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace helpers
