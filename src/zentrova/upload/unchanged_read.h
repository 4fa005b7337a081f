#pragma once
// Whether a local file was read as it was when its upload began.

#include <cstdint>
#include <optional>
#include <string>

#include "helpers/error.h"
#include "helpers/platform/io.h"

namespace zentrova {

// "file %s changed while being read": the upload of a file that changed
// after its size was taken, whichever reader found out.
helpers::Error changedWhileRead(const std::string& path);

// What stat shows of a file being read: its size, modification time,
// device and inode, and the time of its last status change. A file edited
// in place, its size kept, shows another modification and change time.
struct ReadSnapshot {
  helpers::FileStamp stamp;
  int64_t changedNs = 0;
  bool operator==(const ReadSnapshot&) const = default;
};

// The snapshot of `file` now; none for a stream that is not a file
// (standard input).
std::optional<ReadSnapshot> snapshotOf(helpers::ReadCloser& file);

// The bytes read and the file's size once they are read must both be its
// size at the start, and what stat shows of it must be as it was at the
// start (`atStart`, taken before the first read), or the service would keep
// a mix of old and new content. A stream without a size (standard input) is
// exempt.
helpers::Result<void> unchangedWhileRead(helpers::ReadCloser& file, const std::string& path, int64_t sizeAtStart,
                                         int64_t bytesRead, const std::optional<ReadSnapshot>& atStart);

}  // namespace zentrova
