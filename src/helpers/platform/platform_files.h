#pragma once
// What the file system holds at a path, looked at without following links,
// and the file operations that downloads need beyond the standard library:
// private new files, special files opened in place, the file-creation
// mask, and folders held open while the files in them are written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/error.h"
#include "helpers/platform/io.h"
#include "helpers/platform/platform_handles.h"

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

// Writes all of `bytes`, retrying after interruptions; false (errno set) on
// the first failed write.
bool WriteAll(int fd, std::string_view bytes);
// The same at `offset` in the file, whatever the file's position: several
// threads may write their parts of one file at once.
bool WriteAllAt(int fd, std::string_view bytes, int64_t offset);

// An open folder, through which the entries in it are reached by their
// names alone: once it is open, a rename or a link put in place of it (or
// of a folder above it) cannot send what is written there anywhere else.
// The operations taking one never follow a symbolic link at the entry's
// name. `shown` is the entry's path as messages give it.
class FolderHandle {
 public:
  FolderHandle() = default;
  explicit FolderHandle(UniqueFd fd) : fd_(std::move(fd)) {}
  int get() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// Opens the folder at `path`, links in it followed (a folder the user named).
Result<FolderHandle> OpenFolder(const std::string& path);
// Opens the folder `name` in `parent`; a symbolic link there is an error.
Result<FolderHandle> OpenSubFolder(const FolderHandle& parent, const std::string& name, const std::string& shown);
// Creates the folder `name` in `parent` (0777 before the file-creation
// mask), or takes the one already there, and opens it. When something else
// is at that name (a link, even one to a folder) `kind` says what and the
// folder is not opened.
struct SubFolder {
  PathKind kind = PathKind::Missing;
  FolderHandle folder;  // when kind is Directory
};
Result<SubFolder> MakeSubFolder(const FolderHandle& parent, const std::string& name, const std::string& shown);

// What is at `name` in `folder` itself, as LinkInfo tells it.
Result<PathInfo> LinkInfoAt(const FolderHandle& folder, const std::string& name, const std::string& shown);
// How a step that never replaces anything ended.
enum class Placement {
  Done,
  Exists,       // something is at the name already; nothing was changed
  Unsupported,  // the system or the file system cannot take this step; nothing was changed
  Failed,       // errno (LastErrorText) says why
};

// CreatePrivateFile for `name` in `folder`: `file` is the new file when Done.
Placement CreatePrivateFileAt(const FolderHandle& folder, const std::string& name, UniqueFd& file);
// The regular file `name` of `folder` opened for writing, never through a
// link (a link there fails with ELOOP).
UniqueFd OpenWritableAt(const FolderHandle& folder, const std::string& name);
// The size, device and inode of an open file; nothing when it cannot be examined.
std::optional<FileStamp> StampOfOpenFile(int fd);
// Sets the length of an open file (a longer one reads as zeros past its end).
bool SetFileLength(int fd, int64_t length);
// OpenInPlace for `name` in `folder`, never through a link.
Result<UniqueFd> OpenInPlaceAt(const FolderHandle& folder, const std::string& name, const std::string& shown);
// A second name `to` for the file `from`, both in `folder`; Exists when
// `to` exists, Unsupported where the file system has no hard links.
Placement LinkAt(const FolderHandle& folder, const std::string& from, const std::string& to);
// Moves `from` to `to` in `folder`, replacing what is at `to` itself (a
// link there is replaced, not followed). False with errno set on failure.
bool RenameAt(const FolderHandle& folder, const std::string& from, const std::string& to);
// Moves `from` to `to` in `folder` only if nothing is at `to`: the check and
// the move are one step, so a file another writer puts there meanwhile is
// never replaced. Exists when `to` exists, Unsupported when the system or
// the file system cannot rename without replacing.
Placement RenameNoReplaceAt(const FolderHandle& folder, const std::string& from, const std::string& to);
// A new regular file in `folder` that has no name yet, open for writing,
// with the permission new files get there: nothing can open it by a name
// while its bytes arrive, and the system drops it when it is closed or the
// process ends unnamed, so no temporary name has to be made, cleaned up or
// removed. Invalid (errno set) where the system or the file system has no
// such files; the caller then makes a named temporary file.
UniqueFd CreateUnnamedFileIn(const FolderHandle& folder);
// Gives the unnamed file `fd` the name `name` in `folder`, the file it was
// made in. Fails (errno EEXIST) when `name` exists: nothing is replaced.
// False with errno set on failure.
bool NameUnnamedFileAt(int fd, const FolderHandle& folder, const std::string& name);
// Removes the file `name` from `folder`. False with errno set on failure.
bool RemoveAt(const FolderHandle& folder, const std::string& name);

}  // namespace helpers
