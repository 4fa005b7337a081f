#pragma once
// Files to remove if the process is interrupted (Ctrl-C, SIGTERM, SIGHUP)
// while they are being written: a download's temporary file must not stay
// behind beside its target.

#include <string>

namespace helpers {

// Returns a slot number for UnregisterInterruptCleanup, or -1 when all
// slots are taken (the file is then simply not removed on interrupt).
int RegisterInterruptCleanup(const std::string& path);
void UnregisterInterruptCleanup(int slot);

}  // namespace helpers
