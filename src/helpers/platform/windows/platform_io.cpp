// Windows: byte streams over file handles, and the owner of a descriptor.
// A file is opened through the wide call with every sharing allowed, so a
// file being read can still be renamed or replaced by others.
#include "helpers/platform/io.h"

#include <io.h>

#include <algorithm>

#include "helpers/platform/platform_handles.h"
#include "helpers/platform/windows/wide.h"

namespace helpers {

using windows::Handle;

namespace {

// ReadFile takes a 32-bit count; the cap keeps a larger size_t from being cut off in the cast.
constexpr DWORD kMaxRead = 1u << 30;

// One ReadFile of at most kMaxRead bytes; the end of a pipe is the end of
// the input.
Result<size_t> ReadHandle(HANDLE handle, char* buffer, size_t size, const std::string& name) {
  DWORD got = 0;
  if (::ReadFile(handle, buffer, static_cast<DWORD>(std::min<size_t>(size, kMaxRead)), &got, nullptr)) return got;
  const DWORD code = ::GetLastError();
  // When the writing side of a pipe closes, ReadFile fails with ERROR_BROKEN_PIPE instead of
  // returning 0 bytes. Both codes become 0 here, which callers take as the end; a count smaller
  // than `size` is not the end.
  if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return size_t{0};
  return Fail("read " + name + ": " + windows::FileErrorText(code));
}

// Reads until `size` bytes or the end, at `offset`.
Result<size_t> ReadHandleAt(HANDLE handle, char* buffer, size_t size, int64_t offset, const std::string& name) {
  size_t filled = 0;
  while (filled < size) {
    const uint64_t at = static_cast<uint64_t>(offset) + filled;
    // The position travels with each read, so reads at different offsets do not depend on one
    // another. For 4 GiB + 10 the halves are OffsetHigh 1 and Offset 10.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xffffffffu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD got = 0;
    if (!::ReadFile(handle, buffer + filled, static_cast<DWORD>(std::min<size_t>(size - filled, kMaxRead)), &got,
                    &where)) {
      const DWORD code = ::GetLastError();
      // A positioned read at or past the end fails with this code, so it stops the loop and the
      // bytes gathered so far are returned. Fewer bytes than asked for thus mean the end was
      // reached.
      if (code == ERROR_HANDLE_EOF) break;
      return Fail("read " + name + ": " + windows::FileErrorText(code));
    }
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

// Owns the descriptor of one opened file. Sequential reads use the handle's own position, while
// ReadAt names its offset and is served here for disk files alone.
class FileReader : public ReadCloser {
 public:
  FileReader(UniqueFd fd, std::string path, bool regular)
      : fd_(std::move(fd)), path_(std::move(path)), regular_(regular) {}

  Result<size_t> Read(char* buffer, size_t size) override {
    if (!fd_) return Fail("read " + path_ + ": file already closed");
    return ReadHandle(windows::HandleOf(fd_.get()), buffer, size, path_);
  }

  // Can be called again: UniqueFd::Close does nothing once the descriptor is gone, and later reads
  // return an error.
  void Close() override { fd_.Close(); }

  Result<int64_t> Size() override {
    LARGE_INTEGER size{};
    if (!fd_ || !::GetFileSizeEx(windows::HandleOf(fd_.get()), &size)) {
      return Fail("stat " + path_ + ": " + windows::FileErrorText(::GetLastError()));
    }
    return static_cast<int64_t>(size.QuadPart);
  }

  Result<FileStamp> Stamp() override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!fd_ || !::GetFileInformationByHandle(windows::HandleOf(fd_.get()), &info)) {
      return Fail("stat " + path_ + ": " + windows::FileErrorText(::GetLastError()));
    }
    FileStamp stamp;
    stamp.size = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    const uint64_t ticks =
        (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    stamp.modifiedNs = static_cast<int64_t>(ticks) * 100;
    stamp.device = info.dwVolumeSerialNumber;
    // Together with the volume serial number this identifies the file, so a file put in its place
    // under the same name can be told apart.
    stamp.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return stamp;
  }

  bool CanReadAt() const override { return regular_; }
  std::string Name() const override { return path_; }

  Result<size_t> ReadAt(char* buffer, size_t size, int64_t offset) override {
    if (!fd_) return Fail("read " + path_ + ": file already closed");
    // A pipe or device has no positions to read at, so the base class decides what happens;
    // CanReadAt lets callers ask beforehand.
    if (!regular_) return ReadCloser::ReadAt(buffer, size, offset);
    return ReadHandleAt(windows::HandleOf(fd_.get()), buffer, size, offset, path_);
  }

 private:
  UniqueFd fd_;
  std::string path_;
  bool regular_;  // pipes and devices are read once, in order
};

// Holds no state and asks for the process's input handle at each read, so all instances draw from
// the same input.
class StdinStream : public ReadCloser {
 public:
  Result<size_t> Read(char* buffer, size_t size) override {
    return ReadHandle(::GetStdHandle(STD_INPUT_HANDLE), buffer, size, "standard input");
  }
  void Close() override {}  // the handle belongs to the process
  std::string Name() const override { return "standard input"; }
};

}  // namespace

bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  // Given up before the close, so a failed _close is not tried again on a number that may by then
  // belong to another file. _close also closes the handle beneath the descriptor.
  const int fd = release();
  return ::_close(fd) == 0;
}

Result<std::unique_ptr<ReadCloser>> OpenFile(const std::string& path) {
  // Folders open too (FILE_FLAG_BACKUP_SEMANTICS), to be refused by name.
  Handle file(::CreateFileW(windows::LongPath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return Fail("open " + path + ": " + windows::FileErrorText(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  // The type is asked before the attributes because pipes and character devices can be opened by
  // path as well; the folder test applies to disk files only.
  const DWORD type = ::GetFileType(file.get());
  if (type == FILE_TYPE_DISK && ::GetFileInformationByHandle(file.get(), &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Fail("read " + path + ": is a directory");
  }
  // From here the descriptor owns the handle; without the release it would be closed twice.
  UniqueFd fd(windows::DescriptorOf(file.release()));
  if (!fd) return Fail("open " + path + ": too many open files");
  return std::unique_ptr<ReadCloser>(std::make_unique<FileReader>(std::move(fd), path, type == FILE_TYPE_DISK));
}

std::unique_ptr<ReadCloser> StdinReader() { return std::make_unique<StdinStream>(); }

}  // namespace helpers
