// Byte streams over file descriptors. Reads go straight into the caller's
// buffer, so an upload fills each chunk with a few large reads.
#include "helpers/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "helpers/platform.h"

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

class FileReader : public ReadCloser {
 public:
  FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~FileReader() override { Close(); }

  Result<size_t> Read(char* buffer, size_t size) override {
    if (fd_ < 0) return Fail("read " + path_ + ": file already closed");
    return ReadFd(fd_, buffer, size, path_);
  }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  Result<int64_t> Size() override {
    struct stat st{};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return Fail("stat " + path_ + ": " + LastErrorText());
    return static_cast<int64_t>(st.st_size);
  }

 private:
  int fd_;
  std::string path_;
};

class StdinStream : public ReadCloser {
 public:
  Result<size_t> Read(char* buffer, size_t size) override { return ReadFd(0, buffer, size, "/dev/stdin"); }
  void Close() override {}  // descriptor 0 belongs to the process
};

}  // namespace

Result<std::unique_ptr<ReadCloser>> OpenFile(const std::string& path) {
  // O_NONBLOCK keeps a named pipe without a writer from blocking the open;
  // it is cleared right after, so reads block as usual.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail("open " + path + ": " + LastErrorText());
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    std::string why = LastErrorText();
    ::close(fd);
    return Fail("stat " + path + ": " + why);
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail("read " + path + ": is a directory");
  }
  return std::unique_ptr<ReadCloser>(std::make_unique<FileReader>(fd, path));
}

std::unique_ptr<ReadCloser> StdinReader() { return std::make_unique<StdinStream>(); }

}  // namespace helpers
