#pragma once
// What the file system holds at a path, looked at without following links,
// and the file operations that downloads need beyond the standard library:
// private new files, special files opened in place, folders entered without
// following a link, the file-creation mask.

#include <cstdint>
#include <string>
#include <string_view>

#include "helpers/error.h"
#include "helpers/platform_handles.h"

namespace helpers {

enum class PathKind {
  Missing,
  Regular,
  Directory,
  Link,     // a symbolic link (only from LinkInfo)
  Special,  // a FIFO, a character or block device, a socket
};

struct PathInfo {
  PathKind kind = PathKind::Missing;
  unsigned mode = 0;  // permission bits (0777)
  uint64_t device = 0;
  uint64_t inode = 0;
};

// What is at `path` itself: a symbolic link is reported as a link. Nothing
// there is PathKind::Missing, not an error.
Result<PathInfo> LinkInfo(const std::string& path);
// What `path` leads to, links followed; a link to nothing is Missing.
Result<PathInfo> TargetInfo(const std::string& path);

// Follows the symbolic links at the last element of `path`, hop after hop,
// and gives the path of the first thing that is not a link (it may not
// exist). A relative link is taken from the folder of the link; nothing is
// cleaned lexically, since ".." after a linked folder is not its parent.
Result<std::string> ResolveLinks(const std::string& path);

// Creates `path` exclusively with permission 0600 (owner only) for writing,
// never through a link. An invalid descriptor with errno set on failure.
UniqueFd CreatePrivateFile(const std::string& path);

// Opens an existing FIFO, device or socket for writing as it stands: no
// truncation, no new file. Opening a FIFO waits for its reader.
Result<UniqueFd> OpenInPlace(const std::string& path);

// Sets the permission bits of an open file; false with errno set on failure.
bool SetFileMode(int fd, unsigned mode);

// The permission new files get from the file-creation mask: 0666 without
// the masked bits.
unsigned DefaultFileMode();

// Creates the folder `path` (0777 before the file-creation mask; its parent
// must exist), or accepts the one already there. Whatever is at `path` is
// not followed: the result is Directory when a folder is ready there, else
// the kind found (Link for a symbolic link, even one to a folder).
Result<PathKind> MakeFolderNoFollow(const std::string& path);

// Writes all of `bytes`, retrying after interruptions; false (errno set) on
// the first failed write.
bool WriteAll(int fd, std::string_view bytes);

}  // namespace helpers
