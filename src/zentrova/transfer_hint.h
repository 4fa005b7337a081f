#pragma once
// What a transfer that can be continued says when it ends early (a
// failure, Ctrl-C, SIGTERM) and what it says when another run holds it.

#include <cstdint>
#include <string>

namespace zentrova {

// ">> Run the same command again to continue: N of M <unit> are stored"
// on standard error, `unit` being "chunks", "files" or "bytes".
void printContinueHint(int64_t stored, int64_t total, const std::string& unit);

// "another ztv is already transferring PATH": the failure of a second run
// of a transfer in progress.
std::string alreadyTransferring(const std::string& path);

}  // namespace zentrova
