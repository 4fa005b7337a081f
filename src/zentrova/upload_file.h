#pragma once
// The single-file upload, as the uploads of several files run it: each file
// with its line in the live block of the whole transfer.

#include <string>

#include "helpers/error.h"
#include "helpers/io.h"
#include "helpers/progress_block.h"
#include "zentrova/upload_chunks.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

// UploadFile, with the file's line in `block` (null, or disabled: none).
// A file that is skipped or fails before it is sent counts as done there.
// With a block (an upload of several files) a failure of the transfer
// begins with the file's path: "PATH: <message>".
Result<void> uploadLocalFile(ZTVClient& client, const std::string& path, const std::string& folderID,
                             const std::string& spaceID, bool withProgressBar, helpers::ProgressBlock* block);

// Upload, telling `onSent` of the bytes as they go out.
Result<void> uploadOpenFile(ZTVClient& client, helpers::ReadCloser& file, const std::string& path,
                            const std::string& folderID, const std::string& spaceID, int64_t size,
                            bool withProgressBar, const BytesSent& onSent);

}  // namespace zentrova
