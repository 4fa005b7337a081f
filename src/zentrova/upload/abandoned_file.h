#pragma once
// The open file that an interrupted upload made on the service and that a
// later run will not continue (it starts afresh): nothing can read a file
// that was never closed, so it only holds storage. A file the service
// reports closed is a finished upload (a close whose reply was lost) and
// stays.

#include <string>

#include "zentrova/ztvclient.h"

namespace zentrova {

// The state the service reports for the file `uid` ("open", "closed"...),
// empty when it does not know the file, an error when it cannot be learnt.
Result<std::string> serviceFileState(const ZTVClient& client, const std::string& uid);
// Removes the file `uid` from the service.
Result<void> removeServiceFile(const ZTVClient& client, const std::string& uid);

// Removes the file `uid` that the upload of `path` left when the service
// still reports it open, and says so in text mode. When the removal fails
// (or the state cannot be learnt), a line on standard error names the UID
// and the command that removes it. Never fails the upload that goes on.
void removeAbandonedFile(const ZTVClient& client, const std::string& uid, const std::string& path);

// Removes, as removeAbandonedFile does, every open file called `name` in
// the service folder `folderID`: an interrupted upload asked for such a
// file and was ended before it heard of its ID.
void removeUnnamedLeftovers(const ZTVClient& client, const std::string& name, const std::string& folderID,
                            const std::string& spaceID, const std::string& path);

// "ztv rm UID": the command a user runs to remove a file left open.
std::string removeCommandFor(const std::string& uid);

}  // namespace zentrova
