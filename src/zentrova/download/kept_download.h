#pragma once
// A single-file download that a later run can continue: its bytes arrive
// in a part file beside the target, under a name of its own, with a record
// of what is in it (download_record.h). A download cut in a way the retries
// could not mend, or ended by Ctrl-C, a signal or a kill, leaves both; the
// next run of the same download uses the part when it is the same file
// (device, inode, size) and the storage still serves the same content, and
// asks only for the bytes it lacks.

#include <cstdint>
#include <string>

#include "helpers/error.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

// Whether the download of a file of `size` bytes keeps its part file:
// at least client.ResumableDownloadMin, and records are enabled (ZTV_NO_RESUME).
bool keepsPartFile(const ZTVClient& client, int64_t size);

// Downloads the file `uid` from `url` (`size` bytes) to `target` as
// DownloadFromUrl does for one file in ranges, keeping its part file and
// record until the end. The part file and the record go when the file is in
// place, when the disk is full, when the storage refuses the ranges or
// serves other content; otherwise they stay for the next run. A target that
// is a link or a special file takes the plain way.
Result<void> downloadKeepingPart(const ZTVClient& client, const std::string& uid, const std::string& url,
                                 const std::string& target, int64_t size, bool showProgress, bool mayReplace);

// Removes the part file and the record of the download of `uid` (`size`
// bytes) to `target`, if there are any: the user declined it.
void forgetKeptDownload(const ZTVClient& client, const std::string& uid, const std::string& target, int64_t size);

}  // namespace zentrova
