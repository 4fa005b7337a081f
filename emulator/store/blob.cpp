/*
 * Presents stored data as one run of bytes, whether it is a single regular file or a directory of
 * parts listed in a manifest. Open checks the parts against the manifest and works out where each
 * begins; ReadAt uses those starts to turn an offset into a part and a position, and ReadAll loops
 * over ReadAt. The descriptor of the last part read stays open between calls, so reading changes
 * the object, and threads sharing one Blob must take turns.
 */
#include "blob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace zemu {

namespace fs = std::filesystem;

namespace {

const char* kManifest = "manifest.json";

}  // namespace

std::expected<void, std::string> WriteManifest(const std::string& dir, const std::vector<BlobPart>& parts) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : parts) list.push_back({{"name", p.name}, {"size", p.size}});
  const std::string path = dir + "/" + kManifest;
  const std::string tmp = path + ".tmp";
  {
    // The enclosing block closes the stream before the rename, which then replaces the old
    // manifest in one step; a reader finds either the old list or the new one.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << nlohmann::json{{"parts", list}}.dump();
    if (!out) return std::unexpected("cannot write " + tmp);
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) return std::unexpected("cannot write " + path + ": " + ec.message());
  return {};
}

std::optional<Blob> Blob::Open(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec) return std::nullopt;
  Blob blob;
  if (fs::is_regular_file(st)) {
    const auto size = fs::file_size(path, ec);
    if (ec) return std::nullopt;
    // For a single file the part's name is the full path and dir_ stays empty, which is how ReadAt
    // tells the two forms apart.
    blob.parts_.push_back({path, static_cast<int64_t>(size)});
  } else if (fs::is_directory(st)) {
    std::ifstream in(path + "/" + kManifest);
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions off, bad JSON yields a discarded value, which fails the is_object test
    // below.
    nlohmann::json manifest = nlohmann::json::parse(text.str(), nullptr, false);
    if (!in || !manifest.is_object() || !manifest.contains("parts") || !manifest["parts"].is_array()) {
      return std::nullopt;
    }
    blob.dir_ = path;
    for (const auto& p : manifest["parts"]) {
      if (!p.is_object() || !p.contains("name") || !p["name"].is_string() || !p.contains("size") ||
          !p["size"].is_number_integer()) {
        return std::nullopt;
      }
      BlobPart part{p["name"].get<std::string>(), p["size"].get<int64_t>()};
      // A part that is not as listed would shift every byte after it.
      const auto actual = fs::file_size(path + "/" + part.name, ec);
      if (ec || static_cast<int64_t>(actual) != part.size) return std::nullopt;
      blob.parts_.push_back(std::move(part));
    }
  } else {
    return std::nullopt;
  }
  for (const auto& p : blob.parts_) {
    // Sizes 10, 0 and 5 give the starts 0, 10 and 10 and a total of 15.
    blob.starts_.push_back(blob.size_);
    blob.size_ += p.size;
  }
  return blob;
}

Blob::Blob(Blob&& other) noexcept
    : dir_(std::move(other.dir_)),
      parts_(std::move(other.parts_)),
      starts_(std::move(other.starts_)),
      size_(other.size_),
      fd_(other.fd_),
      fdPart_(other.fdPart_) {
  // Without this both destructors would close the same descriptor.
  other.fd_ = -1;
}

Blob::~Blob() {
  if (fd_ >= 0) ::close(fd_);
}

// May return less than asked, because a read stops at the end of its part. 0 means the end of the
// blob or a zero length, and -1 an error.
ssize_t Blob::ReadAt(char* buffer, size_t length, int64_t offset) {
  if (offset < 0) return -1;
  if (offset >= size_ || length == 0) return 0;
  // The last part that starts at or before the offset (empty parts skipped).
  const size_t part =
      static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) - starts_.begin()) - 1;
  if (fd_ < 0 || fdPart_ != part) {
    if (fd_ >= 0) ::close(fd_);
    const std::string path = dir_.empty() ? parts_[part].name : dir_ + "/" + parts_[part].name;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    fdPart_ = part;
    if (fd_ < 0) return -1;
  }
  // With starts 0, 10 and 10, offset 12 falls in the third part at position 2, leaving at most 3
  // bytes to read.
  const int64_t within = offset - starts_[part];
  const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(length), parts_[part].size - within));
  for (;;) {
    ssize_t n = ::pread(fd_, buffer, want, static_cast<off_t>(within));
    if (n >= 0 || errno != EINTR) return n == 0 ? -1 : n;  // a part shorter than listed is a read error
  }
}

std::optional<std::string> Blob::ReadAll() {
  std::string out(static_cast<size_t>(size_), '\0');
  for (int64_t done = 0; done < size_;) {
    ssize_t n = ReadAt(out.data() + done, out.size() - static_cast<size_t>(done), done);
    // Stopping on 0 as well keeps the loop from running without progress.
    if (n <= 0) return std::nullopt;
    done += n;
  }
  return out;
}

}  // namespace zemu
