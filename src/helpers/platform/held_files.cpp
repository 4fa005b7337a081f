// POSIX: the hold is an flock on the file's own descriptor. A new file is
// created with no permission bits, locked, and only then made 0600, so a
// file found without permission bits is one whose writer has not locked it
// yet (or ended in that instant) and is never taken for abandoned.
#include "helpers/platform/held_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace helpers {

UniqueFd CreateHeldFileAt(const FolderHandle& folder, const std::string& name) {
  UniqueFd fd(::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!fd) return fd;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || ::fchmod(fd.get(), 0600) != 0) {
    const int err = errno;
    ::unlinkat(folder.get(), name.c_str(), 0);
    errno = err;
    return UniqueFd();
  }
  return fd;
}

namespace {

// Removes `name` when it is a finished held file that no process holds,
// and still the very file that was examined.
bool RemoveIfAbandoned(const FolderHandle& folder, const std::string& name) {
  UniqueFd fd(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) == 0) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;  // its writer is at work
  struct stat now {};
  if (::fstatat(folder.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
      now.st_ino != st.st_ino) {
    return false;
  }
  return ::unlinkat(folder.get(), name.c_str(), 0) == 0;
}

}  // namespace

int RemoveAbandonedFilesAt(const FolderHandle& folder, const std::function<bool(const std::string&)>& isOurs) {
  const int listed = ::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return 0;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return 0;
  }
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (isOurs(name) && RemoveIfAbandoned(folder, name)) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace helpers
