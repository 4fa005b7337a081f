#pragma once
// Turning names into files: the name search of a location, and the two
// interactive choices (which of several files, yes or no).

#include <string>
#include <vector>

#include "zentrova/listing_records.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

// Whether a file entry of a search reply can be acted on: its UID passes
// the file UID check. A file without one (empty, of another kind, or text
// that could steer a request elsewhere) is treated as absent.
bool isUsableFile(const jsonFileResponse& entry);

// The entries of a location whose names match `name` ("*" and "?" as
// wildcards; empty: every entry), without files that are not usable. An
// empty folder ID or "root" means the location's root; an empty space ID
// means none.
Result<jsonListingResponse> searchFilesByName(const ZTVClient& client, const std::string& name,
                                              const std::string& folderID, const std::string& spaceID,
                                              bool isPublic);

// The address searchFilesByName asks.
std::string searchFilesURL(const std::string& baseURL, const std::string& name, const std::string& folderID,
                           const std::string& spaceID, bool isPublic);

// The option text of one file in pickFile's list.
std::string fileOptionText(const jsonFileResponse& file);

// Lets the user choose one of the files among `entries` (folders are not
// offered) and returns its UID (empty when there is none to offer). A failed
// prompt stops the command: an error of kind Fatal ("Prompt failed ...").
Result<std::string> pickFile(const std::vector<jsonFileResponse>& entries, const std::string& label);

// Asks `label` followed by " [Yes/No]"; true for "Yes". A failed prompt as in pickFile.
Result<bool> yesNo(const std::string& label);

}  // namespace zentrova
