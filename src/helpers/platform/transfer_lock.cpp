// POSIX: flock on a descriptor opened through the private folder without
// following links. A lock of flock belongs to the open file, not to the
// process, so two opens conflict even within one process.
#include "helpers/platform/transfer_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "helpers/platform/platform.h"

namespace helpers {

Result<std::optional<TransferLock>> TransferLock::Take(const PrivateFolder& folder, const std::string& name) {
  const std::string shown = folder.path() + "/" + name;
  // A run that finished removes the file while it holds the lock: one
  // locked after that removal holds a file nobody else will open, and
  // tries again with the file in its place.
  for (int attempt = 0; attempt < 100; ++attempt) {
    UniqueFd fd(::openat(folder.fd_.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd) return Fail("open " + shown + ": " + LastErrorText());
    struct stat held {};
    if (::fstat(fd.get(), &held) != 0) return Fail("stat " + shown + ": " + LastErrorText());
    if (!S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) return Fail(shown + ": not a lock file of the user's");
    int locked = 0;
    while ((locked = ::flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      if (errno == EWOULDBLOCK) return std::optional<TransferLock>();
      return Fail("lock " + shown + ": " + LastErrorText());
    }
    struct stat there {};
    if (::fstatat(folder.fd_.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == held.st_dev &&
        there.st_ino == held.st_ino) {
      return std::optional<TransferLock>(TransferLock(folder, std::move(fd), name));
    }
  }
  return Fail("lock " + shown + ": the file keeps being replaced");
}

void TransferLock::Finish() {
  if (!fd_) return;
  ::unlinkat(folder_->fd_.get(), name_.c_str(), 0);
  fd_.Close();
}

}  // namespace helpers
