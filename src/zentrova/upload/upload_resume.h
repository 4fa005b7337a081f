#pragma once
// The upload of one regular file that a later run can continue: while its
// chunks are stored, a record of them is kept in the user's state folder
// (upload_record.h); a run that finds the record of the same file, unchanged,
// going to the same place, sends only the chunks that are missing and
// closes the file the earlier run left open, once the chunks stored before
// hash as recorded.

#include <string>

#include "helpers/error.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

// Whether records are kept: not when ZTV_NO_RESUME is set (to anything but
// "" or "0").
bool resumeEnabled();

// UploadFile of one path, keeping and using a record when the path is a
// regular file of at least two chunks and records are enabled; otherwise
// exactly the plain upload.
Result<void> uploadResumable(ZTVClient& client, const std::string& path, const std::string& folderID,
                             const std::string& spaceID, bool withProgressBar);

}  // namespace zentrova
