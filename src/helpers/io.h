#pragma once
// A readable, closable byte stream: what uploads read their input from.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "helpers/error.h"

namespace helpers {

class ReadCloser {
 public:
  virtual ~ReadCloser() = default;
  // Reads up to `size` bytes; 0 means end of input.
  virtual Result<size_t> Read(char* buffer, size_t size) = 0;
  virtual void Close() = 0;
  // The stream's length in bytes when it is a file; streams without one fail.
  virtual Result<int64_t> Size() { return Fail("the size of this stream is not known"); }
};

// Opens a local file for reading; a directory is refused.
Result<std::unique_ptr<ReadCloser>> OpenFile(const std::string& path);
// The whole content of a local file.
Result<std::string> ReadWholeFile(const std::string& path);
// Standard input as a stream (Close does not close descriptor 0).
std::unique_ptr<ReadCloser> StdinReader();

}  // namespace helpers
