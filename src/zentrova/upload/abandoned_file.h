#pragma once
// The open file that an interrupted upload made on the service and that a
// later run will not continue (it starts afresh): nothing can read a file
// that was never closed, so it only holds storage. A file the service
// reports closed is a finished upload (a close whose reply was lost) and
// stays.

#include <string>

#include "zentrova/ztvclient.h"

namespace zentrova {

// Removes the file `uid` that the upload of `path` left when the service
// still reports it open, and says so in text mode. When the removal fails
// (or the state cannot be learnt), a line on standard error names the UID
// and the command that removes it. Never fails the upload that goes on.
void removeAbandonedFile(const ZTVClient& client, const std::string& uid, const std::string& path);

// "ztv rm UID": the command a user runs to remove a file left open.
std::string removeCommandFor(const std::string& uid);

}  // namespace zentrova
