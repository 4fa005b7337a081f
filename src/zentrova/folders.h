#pragma once
// Folder creation on the service, shared by mkdir and the folder upload.

#include <optional>
#include <string>

#include "helpers/error.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

// What a create-folder request gave: the folder ID (as text; possibly set
// also on failure, when the service named an existing folder) and the error.
struct CreatedFolder {
  std::string id;
  std::optional<helpers::Error> error;
};

// Creates one folder (parent and space may be empty) and tags it
// "CLI_created"; the tag's outcome is not examined. An "already exists"
// answer is an error, but not after an attempt of the same request that
// was sent and got no reply: that folder is the one the attempt made. So
// it is when `askedBefore`: an earlier run of the same command asked for it
// and was cut short before it heard the answer.
CreatedFolder createNewFolder(ZTVClient& client, const std::string& name, const std::string& parentFolderID,
                              const std::string& spaceID, bool askedBefore = false);

}  // namespace zentrova
