#pragma once
// The single-file upload, as the uploads of several files run it: each file
// with its line in the live block of the whole transfer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "helpers/error.h"
#include "helpers/platform/io.h"
#include "helpers/terminal/progress_block.h"
#include "zentrova/upload/upload_chunks.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

// What a single-file upload that keeps a record of its chunks asks of an
// upload beyond sending the file.
struct UploadHooks {
  // An open file of an earlier run to continue instead of creating one; the
  // chunks `skip` names are stored already, `storedBytes` bytes in all.
  std::string fileID;
  ChunkSkipped skip;
  int64_t storedBytes = 0;
  // A status line printed in text mode after the one naming the upload.
  std::string notice;
  // Told of the file once the service created it, and of each chunk stored.
  std::function<void(const std::string& fileID)> onCreated;
  ChunkStored onStored;
  // Asked once every chunk is stored, before the file is closed: false
  // leaves the file open and ends the upload with `abandoned` set.
  std::function<bool()> mayClose;
  bool abandoned = false;
  // Set when the close of the continued file was refused with a status that
  // says the service no longer holds it open.
  bool closeRefused = false;
};

// A status that refuses the file a request names (it is unknown, closed or
// not to be completed), as opposed to the request's sender or a passing
// condition (401, 407, 408, 429).
bool refusesFile(int status);

// The checks before a file is sent: an open file of at least one byte and
// at most the largest size, whose size is stored into `size`. A link to a
// folder is a skip.
Result<std::unique_ptr<helpers::ReadCloser>> openForUpload(const std::string& path, int64_t& size);

// UploadFile, with the file's line in `block` (null, or disabled: none).
// A file that is skipped or fails before it is sent counts as done there.
// With a block (an upload of several files) a failure of the transfer
// begins with the file's path: "PATH: <message>".
Result<void> uploadLocalFile(ZTVClient& client, const std::string& path, const std::string& folderID,
                             const std::string& spaceID, bool withProgressBar, helpers::ProgressBlock* block);

// The web address of an uploaded file: what an upload prints for it.
std::string uploadedFileAddress(const ZTVClient& client, const std::string& spaceID, const std::string& fileID);

// Upload, telling `onSent` of the bytes as they go out; `hooks` (may be
// null) continue an earlier upload or hear of its progress.
Result<void> uploadOpenFile(ZTVClient& client, helpers::ReadCloser& file, const std::string& path,
                            const std::string& folderID, const std::string& spaceID, int64_t size,
                            bool withProgressBar, const BytesSent& onSent, UploadHooks* hooks = nullptr);

}  // namespace zentrova
