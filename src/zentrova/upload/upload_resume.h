#pragma once
// The upload of one regular file that a later run can continue: while its
// chunks are stored, a record of them is kept in the user's state folder
// (upload_record.h); a run that finds the record of the same file, unchanged,
// going to the same place, sends only the chunks that are missing and
// closes the file the earlier run left open, once the chunks stored before
// hash as recorded.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstddef>
#include <optional>
#include <string>

#include "helpers/error.h"
#include "helpers/platform/platform_private_folder.h"
#include "helpers/platform/io.h"
#include "zentrova/transport/http.h"
#include "zentrova/upload/upload_record.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

// A record is of use while its file is still open on the service; older
// ones are removed when an upload that keeps one starts.
inline constexpr std::chrono::hours kRecordLifetime{24 * 7};
// A record of the most chunks an upload can have is a few tens of MiB.
inline constexpr size_t kMaxRecordSize = size_t{64} << 20;

// The folder of the records, below the user's state folder; nothing when
// there is no private place for them.
std::optional<helpers::PrivateFolder> openRecordFolder();
// A path as records keep it: absolute, without "." or "..".
std::string absoluteUploadPath(const std::string& path);

// Fills the destination of a record's identity (single-file or folder):
// the server (a password in it as "xxxxx"), the scope, space and folder,
// and the job the upload is attached to.
template <class Identity>
void setRecordDestination(Identity& identity, const ZTVClient& client, const std::string& folderID,
                          const std::string& spaceID) {
  identity.server = RedactPassword(client.BaseURL);
  identity.scope = spaceID.empty() ? std::string() : "space-" + spaceID;
  identity.spaceID = spaceID;
  identity.folderID = folderID;
  if (const char* job = std::getenv("QX_JOB_ID")) identity.parentJob = job;
}

// Whether every chunk of `record` still holds the bytes the storage
// accepted, hashed again on up to `threads` threads; ends early once `stop`
// is set.
bool recordedChunksUnchanged(helpers::ReadCloser& file, const UploadRecord& record, int64_t threads,
                             const std::atomic<bool>& stop);

// Whether records are kept: not when ZTV_NO_RESUME is set (to anything but
// "" or "0").
bool resumeEnabled();

// UploadFile of one path, keeping and using a record when the path is a
// regular file of at least two chunks and records are enabled; otherwise
// exactly the plain upload.
Result<void> uploadResumable(ZTVClient& client, const std::string& path, const std::string& folderID,
                             const std::string& spaceID, bool withProgressBar);

}  // namespace zentrova
