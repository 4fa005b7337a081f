// Byte streams over file descriptors, and the owner of a descriptor. Reads
// go straight into the caller's buffer, so an upload fills each chunk with a
// few large reads.
#include "helpers/platform/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "helpers/platform/platform.h"
#include "helpers/platform/platform_handles.h"

namespace helpers {

namespace {

// One read() of at most what the kernel moves in one call, retried on EINTR.
Result<size_t> ReadFd(int fd, char* buffer, size_t size, const std::string& name) {
  constexpr size_t kMaxRead = 0x7ffff000;  // Linux's per-call limit
  if (size > kMaxRead) size = kMaxRead;
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    return Fail("read " + name + ": " + LastErrorText());
  }
}

// pread() until `size` bytes or the end, retried on EINTR.
Result<size_t> ReadFdAt(int fd, char* buffer, size_t size, int64_t offset, const std::string& name) {
  constexpr size_t kMaxRead = 0x7ffff000;
  size_t filled = 0;
  while (filled < size) {
    ssize_t n = ::pread(fd, buffer + filled, std::min(size - filled, kMaxRead), static_cast<off_t>(offset) + filled);
    if (n > 0) {
      filled += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    return Fail("read " + name + ": " + LastErrorText());
  }
  return filled;
}

class FileReader : public ReadCloser {
 public:
  FileReader(UniqueFd fd, std::string path, bool regular)
      : fd_(std::move(fd)), path_(std::move(path)), regular_(regular) {}

  Result<size_t> Read(char* buffer, size_t size) override {
    if (!fd_) return Fail("read " + path_ + ": file already closed");
    return ReadFd(fd_.get(), buffer, size, path_);
  }

  void Close() override { fd_.Close(); }

  Result<int64_t> Size() override {
    struct stat st{};
    if (!fd_ || ::fstat(fd_.get(), &st) != 0) return Fail("stat " + path_ + ": " + LastErrorText());
    return static_cast<int64_t>(st.st_size);
  }

  Result<FileStamp> Stamp() override {
    struct stat st{};
    if (!fd_ || ::fstat(fd_.get(), &st) != 0) return Fail("stat " + path_ + ": " + LastErrorText());
    FileStamp stamp;
    stamp.size = static_cast<int64_t>(st.st_size);
    stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    return stamp;
  }

  Result<int64_t> ChangedNs() override {
    struct stat st{};
    if (!fd_ || ::fstat(fd_.get(), &st) != 0) return Fail("stat " + path_ + ": " + LastErrorText());
    return static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  }

  bool CanReadAt() const override { return regular_; }
  std::string Name() const override { return path_; }

  Result<size_t> ReadAt(char* buffer, size_t size, int64_t offset) override {
    if (!fd_) return Fail("read " + path_ + ": file already closed");
    if (!regular_) return ReadCloser::ReadAt(buffer, size, offset);
    return ReadFdAt(fd_.get(), buffer, size, offset, path_);
  }

 private:
  UniqueFd fd_;
  std::string path_;
  bool regular_;  // pipes, devices and the like are read once, in order
};

class StdinStream : public ReadCloser {
 public:
  Result<size_t> Read(char* buffer, size_t size) override { return ReadFd(0, buffer, size, "/dev/stdin"); }
  void Close() override {}  // descriptor 0 belongs to the process
  std::string Name() const override { return "/dev/stdin"; }
};

}  // namespace

bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  // The descriptor is released even when close reports an error: retrying
  // could close a descriptor another thread has been given meanwhile.
  const int fd = release();
  return ::close(fd) == 0;
}

Result<std::unique_ptr<ReadCloser>> OpenFile(const std::string& path) {
  // O_NONBLOCK keeps a named pipe without a writer from blocking the open;
  // it is cleared right after, so reads block as usual.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Fail("open " + path + ": " + LastErrorText());
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return Fail("stat " + path + ": " + LastErrorText());
  if (S_ISDIR(st.st_mode)) return Fail("read " + path + ": is a directory");
  return std::unique_ptr<ReadCloser>(std::make_unique<FileReader>(std::move(fd), path, S_ISREG(st.st_mode)));
}

std::unique_ptr<ReadCloser> StdinReader() { return std::make_unique<StdinStream>(); }

}  // namespace helpers
