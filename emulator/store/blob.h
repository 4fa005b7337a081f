#pragma once
// The stored bytes of a closed file. A file closed from one chunk (or
// seeded) is a single file on disk. A file closed from several chunks keeps
// them as they were stored, in a folder with a manifest that lists them in
// order: closing a file never copies its bytes again.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace zemu {

struct BlobPart {
  std::string name;  // file name within the folder
  int64_t size = 0;
};

// Writes the manifest of a folder of parts, through a temporary file and a
// rename; the reason when it cannot.
std::expected<void, std::string> WriteManifest(const std::string& dir, const std::vector<BlobPart>& parts);

class Blob {
 public:
  // The bytes stored at `path`: a single file, or a folder with a manifest.
  // Nothing when they are missing or the manifest does not match the parts.
  static std::optional<Blob> Open(const std::string& path);

  Blob(Blob&& other) noexcept;
  Blob& operator=(Blob&&) = delete;
  Blob(const Blob&) = delete;
  ~Blob();

  int64_t size() const { return size_; }
  // Up to `length` bytes from `offset` on (a read stops at the end of a
  // part); 0 at the end, -1 on a read error.
  ssize_t ReadAt(char* buffer, size_t length, int64_t offset);
  // All the bytes; nothing on a read error.
  std::optional<std::string> ReadAll();

 private:
  Blob() = default;

  std::string dir_;              // empty for a single file: parts_[0].name is its path
  std::vector<BlobPart> parts_;
  std::vector<int64_t> starts_;  // offset of each part in the whole
  int64_t size_ = 0;
  int fd_ = -1;                  // the part read last (reads go mostly in order)
  size_t fdPart_ = 0;
};

}  // namespace zemu
