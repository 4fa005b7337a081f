// POSIX implementation of the private state folder.
#include "helpers/platform/platform_private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <random>

#include "helpers/platform/platform.h"
#include "helpers/platform/platform_files.h"

namespace helpers {

namespace {

// Creates the missing folders of an absolute `path` with mode 0700; the
// folders already there (links to folders included) are the user's choice.
Result<void> MakeParents(const std::string& path) {
  // Starts at 1 to pass over the leading slash and runs up to size() so that the last element is
  // made too: /home/u/x makes /home, /home/u and /home/u/x in turn. The end is tested before
  // path[at] is looked at.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string prefix = path.substr(0, at);
    // EEXIST is also the answer when a file has the name; the O_DIRECTORY open in
    // PrivateFolder::Open then fails.
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
      return Fail("mkdir " + prefix + ": " + LastErrorText());
    }
  }
  return {};
}

// Enters (creating it first when missing) the folder `name` of the open
// folder `parent`: it must be a real folder of the user's.
Result<UniqueFd> EnterPrivate(int parent, const std::string& name, const std::string& shown) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail("mkdir " + shown + ": " + LastErrorText());
  }
  // O_NOFOLLOW and O_DIRECTORY turn away a link or a file that mkdirat met as EEXIST. The checks
  // below use this descriptor, so they concern the folder that was really opened.
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return Fail("open " + shown + ": " + LastErrorText());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail("stat " + shown + ": " + LastErrorText());
  if (st.st_uid != ::geteuid()) return Fail(shown + ": not the user's own folder");
  // 077 covers the rights of group and others: 0755 & 077 is 055, so the folder is set to 0700,
  // while one at 0700 is left alone.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) {
    return Fail("chmod " + shown + ": " + LastErrorText());
  }
  return fd;
}

std::string RandomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device device;
  std::string out;
  // sizeof counts the terminating null, so 1 is taken off: the index runs from 0 to 61 over the 62
  // characters.
  for (int i = 0; i < 8; ++i) out += kLetters[device() % (sizeof kLetters - 1)];
  return out;
}

}  // namespace

// For the name "state" this gives ".state.tmp-", to which Write adds 8 random characters. A caller
// can recognise left-over temporary files by this prefix, for example in the test it hands to
// RemoveOlderThan.
std::string PrivateTempPrefix(std::string_view name) { return "." + std::string(name) + ".tmp-"; }

Result<PrivateFolder> PrivateFolder::Open(const std::string& base, const std::vector<std::string>& names) {
  if (base.empty() || base[0] != '/') return Fail("the state folder " + base + " is not an absolute path");
  if (auto made = MakeParents(base); !made) return std::unexpected(made.error());
  UniqueFd fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return Fail("open " + base + ": " + LastErrorText());
  std::string path = base;
  for (const auto& name : names) {
    // A base of "/" already ends in the separator, so the first name gives "/a" and not "//a".
    path += (path == "/" ? "" : "/") + name;
    auto inner = EnterPrivate(fd.get(), name, path);
    if (!inner) return std::unexpected(inner.error());
    // The move closes the outer folder's descriptor; its inner folder stays reachable through its
    // own.
    fd = std::move(*inner);
  }
  return PrivateFolder(std::move(fd), std::move(path));
}

std::optional<std::string> PrivateFolder::Read(const std::string& name, size_t maxBytes) const {
  // O_NONBLOCK: a FIFO put there must not hold the open.
  UniqueFd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  // Checked before the buffer is made, so a huge file costs no memory. A file of exactly maxBytes
  // is accepted.
  if (static_cast<uint64_t>(st.st_size) > maxBytes) return std::nullopt;
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    // The file became shorter after fstat; the resize below drops the unread rest. Bytes added
    // after fstat are not read.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

Result<void> PrivateFolder::Write(const std::string& name, std::string_view bytes) const {
  const std::string shown = path_ + "/" + name;
  UniqueFd fd;
  std::string temp;
  // Only a name already taken (EEXIST) is worth another suffix, up to 16 times; other errors end
  // the loop, with errno kept for the message.
  for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
    temp = PrivateTempPrefix(name) + RandomSuffix();
    fd = UniqueFd(::openat(fd_.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return Fail("open " + shown + ": " + LastErrorText());
  auto failWith = [&](const std::string& what) -> Result<void> {
    // The error text is taken first, since closing and unlinking may change errno. After a failed
    // Close the second one does nothing.
    std::string why = LastErrorText();
    fd.Close();
    ::unlinkat(fd_.get(), temp.c_str(), 0);
    return Fail(what + " " + shown + ": " + why);
  };
  if (!WriteAll(fd.get(), bytes)) return failWith("write");
  // The bytes must be on the disk before the rename: otherwise a crash could leave the final name
  // on a file with missing contents.
  if (::fsync(fd.get()) != 0) return failWith("sync");
  if (!fd.Close()) return failWith("close");
  // Both names are in one folder, so the rename is a single step: a reader finds the old contents
  // or the new ones, not a part.
  if (::renameat(fd_.get(), temp.c_str(), fd_.get(), name.c_str()) != 0) return failWith("rename");
  return {};
}

Result<PrivateAppendFile> PrivateFolder::OpenForAppend(const std::string& name, bool empty) const {
  const std::string shown = path_ + "/" + name;
  // O_TRUNC is left out on purpose of order: the file is emptied below, once its type and owner
  // have been checked. O_NONBLOCK makes a FIFO without a reader fail instead of waiting.
  UniqueFd fd(::openat(fd_.get(), name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                       0600));
  if (!fd) return Fail("open " + shown + ": " + LastErrorText());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail("stat " + shown + ": " + LastErrorText());
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return Fail(shown + ": not a private file of the user's");
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) return Fail("chmod " + shown + ": " + LastErrorText());
  if (empty && ::ftruncate(fd.get(), 0) != 0) return Fail("truncate " + shown + ": " + LastErrorText());
  return PrivateAppendFile(std::move(fd));
}

Result<void> PrivateAppendFile::Append(std::string_view bytes) {
  // On failure a part of `bytes` may already be in the file.
  if (!WriteAll(fd_.get(), bytes)) return Fail("write: " + LastErrorText());
  return {};
}

void PrivateFolder::Remove(const std::string& name) const { ::unlinkat(fd_.get(), name.c_str(), 0); }

std::vector<std::string> PrivateFolder::NamesOlderThan(std::chrono::seconds age,
                                                       const std::function<bool(std::string_view)>& ours) const {
  std::vector<std::string> stale;
  // A descriptor of its own: closedir closes it, the folder's stays open.
  const int listFd = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // An error here gives an empty list, which the caller cannot tell from a folder with nothing
  // stale.
  if (listFd < 0) return stale;
  DIR* dir = ::fdopendir(listFd);
  if (dir == nullptr) {
    ::close(listFd);
    return stale;
  }
  // With the time at 10000 and an age of 3600 the limit is 6400: a file changed at 6399 is listed,
  // one at 6400 is not.
  const std::time_t oldest = std::time(nullptr) - static_cast<std::time_t>(age.count());
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!ours(name)) continue;
    struct stat st {};
    // A file that disappeared since readdir is passed over. A link is examined itself and so fails
    // the regular-file test below.
    if (::fstatat(fd_.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // The name is copied into a string, because the entry's memory may be reused by the next
    // readdir.
    if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_mtime < oldest) stale.emplace_back(name);
  }
  ::closedir(dir);
  return stale;
}

void PrivateFolder::RemoveOlderThan(std::chrono::seconds age,
                                    const std::function<bool(std::string_view)>& ours) const {
  // The list is complete before the first removal, so the folder is not changed while it is being
  // read. A file that cannot be removed is left without a report.
  for (const auto& name : NamesOlderThan(age, ours)) ::unlinkat(fd_.get(), name.c_str(), 0);
}

}  // namespace helpers
