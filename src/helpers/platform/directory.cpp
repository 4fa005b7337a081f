#include "helpers/platform/directory.h"

#include <algorithm>
#include <filesystem>

#include "helpers/platform/path_text.h"

namespace helpers {

DirectoryListing ReadDirectoryEntries(const std::string& dir) {
  namespace fs = std::filesystem;
  DirectoryListing listing;
  std::error_code ec;
  fs::directory_iterator it(PathFromUtf8(dir), ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) listing.names.push_back(Utf8FromPath(it->path().filename()));
  if (ec) listing.error = Error("open " + dir + ": " + ec.message());
  std::sort(listing.names.begin(), listing.names.end());
  return listing;
}

Result<std::vector<std::string>> SortedDirectoryEntries(const std::string& dir) {
  DirectoryListing listing = ReadDirectoryEntries(dir);
  if (listing.error) return std::unexpected(*listing.error);
  return std::move(listing.names);
}

}  // namespace helpers
