#pragma once
// A readable, closable byte stream: what uploads read their input from.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "helpers/error.h"

namespace helpers {

// What tells one file on disk from another, and shows that it was written:
// its size, the time of its last change in nanoseconds, its device and inode.
struct FileStamp {
  int64_t size = 0;
  int64_t modifiedNs = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileStamp&) const = default;
};

class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  // Reads up to `size` bytes; 0 means end of input.
  virtual Result<size_t> Read(char* buffer, size_t size) = 0;
  virtual void Close() = 0;
  // The stream's length in bytes when it is a file; streams without one fail.
  virtual Result<int64_t> Size() { return Fail("the size of this stream is not known"); }
  // Whether ReadAt works: the bytes can be read again at any offset (a
  // regular file), so a reader need not keep them in memory.
  virtual bool CanReadAt() const { return false; }
  // Reads up to `size` bytes at `offset`, without moving the position of
  // Read; fewer only at the end, 0 past it.
  virtual Result<size_t> ReadAt(char* buffer, size_t size, int64_t offset);
  // The stamp of the file read (streams without one fail).
  virtual Result<FileStamp> Stamp() { return Fail("this stream is not a file"); }
  // The time of the file's last status change (a write, a new mode or
  // link), in nanoseconds (streams without one fail).
  virtual Result<int64_t> ChangedNs() { return Fail("this stream is not a file"); }
  // How messages name the stream (a file's path).
  virtual std::string Name() const { return "input"; }
};

// Opens a local file for reading; a directory is refused.
Result<std::unique_ptr<ReadCloser>> OpenFile(const std::string& path);
// Standard input as a stream (Close does not close descriptor 0).
std::unique_ptr<ReadCloser> StdinReader();

}  // namespace helpers
