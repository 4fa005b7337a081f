// POSIX implementation of the file operations of downloads.
#include "helpers/platform/platform_files.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include "helpers/platform/platform.h"

namespace helpers {

namespace {

// ResolveLinks examines at most 41 paths (hop 0 to 40), so a chain of 40 links still resolves and
// one of 41 fails.
constexpr int kMaxLinkHops = 40;  // as the kernel allows

PathInfo InfoOf(const struct stat& st) {
  PathInfo info;
  if (S_ISREG(st.st_mode)) {
    info.kind = PathKind::Regular;
  } else if (S_ISDIR(st.st_mode)) {
    info.kind = PathKind::Directory;
  } else if (S_ISLNK(st.st_mode)) {
    info.kind = PathKind::Link;
  } else {
    info.kind = PathKind::Special;
  }
  // Only the permission bits are kept: a st_mode of 0104755 becomes 0755, without the file type
  // and the setuid bit.
  info.mode = static_cast<unsigned>(st.st_mode) & 0777;
  // Device and inode identify a file only together, since inode numbers repeat from one file
  // system to another.
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  return info;
}

Result<PathInfo> Examine(const std::string& path, bool followLinks) {
  struct stat st {};
  const int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc == 0) return InfoOf(st);
  // Only ENOENT counts as nothing there. Other failures, such as a parent that is no folder
  // (ENOTDIR) or may not be searched (EACCES), stay errors.
  if (errno == ENOENT) return PathInfo{};
  return Fail("stat " + path + ": " + LastErrorText());
}

Result<std::string> ReadLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return Fail("readlink " + path + ": " + LastErrorText());
    // readlink cuts a long target without an error and adds no terminating null, so only a result
    // shorter than the buffer is known to be complete. A target of exactly 256 bytes fills the
    // first buffer and is read again with 512.
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// A Unix socket cannot be opened like a file: its listener is connected to.
Result<UniqueFd> ConnectSocket(const std::string& path) {
  sockaddr_un address{};
  // The test is >= because the terminating null must fit too: where sun_path has 108 bytes, as on
  // Linux, the longest path is 107. The memcpy below relies on this bound when it copies size() +
  // 1 bytes.
  if (path.size() >= sizeof address.sun_path) return Fail("connect " + path + ": the path is too long for a socket");
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Fail("socket " + path + ": " + LastErrorText());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Fail("connect " + path + ": " + LastErrorText());
  }
  return fd;
}

// The mask as the kernel reports it; reading it through umask() would
// change it for a moment under other threads creating files.
unsigned ReadFileCreationMask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) != 0) continue;
    unsigned mask = 0;
    // The number starts after the 6 characters of "Umask:", and %o skips the tab and reads octal:
    // "0022" gives 022, which is 18 in decimal.
    if (std::sscanf(line.c_str() + 6, "%o", &mask) == 1) return mask & 0777;
  }
  // Reached only when no Umask line could be read. umask() tells the old mask only by setting a
  // new one, so the second call must put the old one back at once.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<unsigned>(mask) & 0777;
}

// A descriptor of a folder only to reach the entries in it: it needs no
// permission to read the folder's list.
#ifdef O_PATH
constexpr int kFolderOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
// Without O_PATH the folder is opened for reading, so here the permission to read its list is
// needed after all.
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// What errno says of a step that must not replace anything.
Placement PlacementOfErrno() {
  if (errno == EEXIST) return Placement::Exists;
  if (errno == EOPNOTSUPP || errno == ENOTSUP) return Placement::Unsupported;
  return Placement::Failed;
}

}  // namespace

Result<PathInfo> LinkInfo(const std::string& path) { return Examine(path, false); }

Result<PathInfo> TargetInfo(const std::string& path) { return Examine(path, true); }

Result<std::string> ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
    auto info = LinkInfo(current);
    if (!info) return std::unexpected(info.error());
    // Missing ends the walk as well, so the path of a file still to be created comes back as it
    // is.
    if (info->kind != PathKind::Link) return current;
    auto target = ReadLink(current);
    if (!target) return std::unexpected(target.error());
    if (target->empty()) return Fail("readlink " + current + ": empty link");
    if (target->front() == '/') {
      current = *target;
    } else {
      const size_t slash = current.rfind('/');
      // The folder part keeps its slash: the link /a/b/l with the target ../c gives /a/b/../c. A
      // link path without a slash is replaced by the target alone.
      current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + *target;
    }
  }
  return Fail("open " + path + ": " + std::strerror(ELOOP));
}

UniqueFd CreatePrivateFile(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

Result<UniqueFd> OpenInPlace(const std::string& path) {
  // O_NOCTTY keeps a terminal opened here from becoming the controlling terminal of the process.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (fd) return fd;
  // Opening a socket fails with ENXIO, but so does a device file with no device behind it, so the
  // type is checked before connecting.
  if (errno == ENXIO) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return ConnectSocket(path);
    // The stat call may have changed errno; the message below is to name the failure of the open.
    errno = ENXIO;
  }
  return Fail("open " + path + ": " + LastErrorText());
}

bool SetFileMode(int fd, unsigned mode) { return ::fchmod(fd, static_cast<mode_t>(mode)) == 0; }

unsigned DefaultFileMode() {
  // Worked out at the first call and kept, so a later change of the mask goes unnoticed. A mask of
  // 022 gives 0666 & ~022 = 0644.
  static const unsigned mode = 0666 & ~ReadFileCreationMask();
  return mode;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take only a part: if 4 of 10 bytes were taken, the next round offers the remaining
    // 6.
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteAllAt(int fd, std::string_view bytes, int64_t offset) {
  size_t done = 0;
  while (done < bytes.size()) {
    // pwrite leaves the file position alone. After 300 bytes of a part that starts at 1000, the
    // next write goes to 1300.
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

Result<FolderHandle> OpenFolder(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), kFolderOpenFlags));
  if (!fd) return Fail("open " + path + ": " + LastErrorText());
  return FolderHandle(std::move(fd));
}

Result<FolderHandle> OpenSubFolder(const FolderHandle& parent, const std::string& name, const std::string& shown) {
  UniqueFd fd(::openat(parent.get(), name.c_str(), kFolderOpenFlags | O_NOFOLLOW));
  if (!fd) return Fail("open " + shown + ": " + LastErrorText());
  return FolderHandle(std::move(fd));
}

Result<SubFolder> MakeSubFolder(const FolderHandle& parent, const std::string& name, const std::string& shown) {
  // EEXIST does not tell what has the name, so it is let through and the openat below finds out.
  if (::mkdirat(parent.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
    return Fail("mkdir " + shown + ": " + LastErrorText());
  }
  SubFolder sub;
  UniqueFd fd(::openat(parent.get(), name.c_str(), kFolderOpenFlags | O_NOFOLLOW));
  if (fd) {
    sub.kind = PathKind::Directory;
    sub.folder = FolderHandle(std::move(fd));
    return sub;
  }
  // Saved because LinkInfoAt makes system calls of its own, which may overwrite errno before the
  // messages below use it.
  const int err = errno;
  // A link (ELOOP) or anything else that is no folder (ENOTDIR): say what it is.
  if (err != ELOOP && err != ENOTDIR) return Fail("open " + shown + ": " + std::strerror(err));
  auto info = LinkInfoAt(parent, name, shown);
  if (!info) return std::unexpected(info.error());
  // The open found no folder but the entry is one now, so it changed in between. The open error is
  // reported, because a kind of Directory promises the caller an open folder.
  if (info->kind == PathKind::Directory) return Fail("open " + shown + ": " + std::strerror(err));
  sub.kind = info->kind;
  return sub;
}

Result<PathInfo> LinkInfoAt(const FolderHandle& folder, const std::string& name, const std::string& shown) {
  struct stat st {};
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return InfoOf(st);
  if (errno == ENOENT) return PathInfo{};
  return Fail("stat " + shown + ": " + LastErrorText());
}

Placement CreatePrivateFileAt(const FolderHandle& folder, const std::string& name, UniqueFd& file) {
  // The assignment closes a descriptor that `file` still held. On failure `file` is left invalid.
  file = UniqueFd(::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  return file ? Placement::Done : PlacementOfErrno();
}

UniqueFd OpenWritableAt(const FolderHandle& folder, const std::string& name) {
  UniqueFd fd(::openat(folder.get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  // The type is taken from the open descriptor, not from the name, so it belongs to the very file
  // that will be written.
  if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
    fd.Close();
    // Set after Close, which could change errno itself, so that the caller finds this value with
    // the invalid descriptor.
    errno = EINVAL;
  }
  return fd;
}

std::optional<FileStamp> StampOfOpenFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  // The second field stays 0: no modification time is given, unlike in the stamp a FileReader
  // makes.
  return FileStamp{static_cast<int64_t>(st.st_size), 0, static_cast<uint64_t>(st.st_dev),
                   static_cast<uint64_t>(st.st_ino)};
}

bool SetFileLength(int fd, int64_t length) { return ::ftruncate(fd, static_cast<off_t>(length)) == 0; }

Result<UniqueFd> OpenInPlaceAt(const FolderHandle& folder, const std::string& name, const std::string& shown) {
  UniqueFd fd(::openat(folder.get(), name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  if (errno == ENXIO) {
    struct stat st {};
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode)) {
      // connect takes a path, not a folder descriptor, so `shown` must be a usable path here and
      // not just text for messages.
      return ConnectSocket(shown);
    }
    errno = ENXIO;
  }
  return Fail("open " + shown + ": " + LastErrorText());
}

Placement LinkAt(const FolderHandle& folder, const std::string& from, const std::string& to) {
  // With flags 0 a symbolic link at `from` is linked itself, not its target. After Done the file
  // has both names until one of them is removed.
  if (::linkat(folder.get(), from.c_str(), folder.get(), to.c_str(), 0) == 0) return Placement::Done;
  return PlacementOfErrno();
}

bool RenameAt(const FolderHandle& folder, const std::string& from, const std::string& to) {
  return ::renameat(folder.get(), from.c_str(), folder.get(), to.c_str()) == 0;
}

Placement RenameNoReplaceAt(const FolderHandle& folder, const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
  // The flag makes the kernel refuse with EEXIST when `to` is taken, which PlacementOfErrno turns
  // into Exists.
  if (::renameat2(folder.get(), from.c_str(), folder.get(), to.c_str(), RENAME_NOREPLACE) == 0) return Placement::Done;
  // A kernel without the call, or a file system without the flag, says so
  // in one of these ways; the caller hears one answer for all of them.
  if (errno == EINVAL || errno == ENOSYS) return Placement::Unsupported;
  return PlacementOfErrno();
#else
  (void)folder;
  (void)from;
  (void)to;
  return Placement::Unsupported;
#endif
}

namespace {

// An open file is named through its entry in /proc/self/fd: naming it from
// the descriptor alone needs a privilege a user does not have.
std::string ProcPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool CanNameUnnamedFiles() {
  // X_OK on a folder asks for the right to reach entries in it. The answer is found once and kept
  // for the life of the process.
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

}  // namespace

UniqueFd CreateUnnamedFileIn(const FolderHandle& folder) {
#ifdef O_TMPFILE
  // The check comes first because a file made without /proc could not be named later by
  // NameUnnamedFileAt. O_EXCL must stay out of these flags: with O_TMPFILE it would forbid giving
  // the file a name. The kernel applies the file-creation mask to 0666.
  if (CanNameUnnamedFiles()) return UniqueFd(::openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
#else
  (void)folder;
#endif
  // Gives a caller that looks at errno a reason here too, where no system call has failed.
  errno = ENOTSUP;
  return UniqueFd();
}

bool NameUnnamedFileAt(int fd, const FolderHandle& folder, const std::string& name) {
  // The entry in /proc/self/fd is itself a symbolic link. Without AT_SYMLINK_FOLLOW the call would
  // try to link that entry, which lies on another file system, and fail. AT_FDCWD has no effect,
  // as the path is absolute.
  return ::linkat(AT_FDCWD, ProcPathOf(fd).c_str(), folder.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool RemoveAt(const FolderHandle& folder, const std::string& name) {
  // With flags 0 a folder at the name is refused, and a symbolic link is removed itself, not its
  // target.
  return ::unlinkat(folder.get(), name.c_str(), 0) == 0;
}

}  // namespace helpers
