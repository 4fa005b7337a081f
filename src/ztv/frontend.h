#pragma once
// The front end: flags, configuration, client set-up and dispatch.

#include <string>
#include <vector>

#include "helpers/flagset.h"

namespace ztv {

// Runs one command; the result is the process exit status.
int mainInternal(const std::vector<std::string>& argv);

// "Zentrova CLI/<version> (<os/arch>)"
std::string GetUserAgent();
// The general help page (no line break at its end).
std::string getUsageMessage();

}  // namespace ztv
