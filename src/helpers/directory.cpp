/*
 * Collects the names in one directory without descending into it; a failure while opening or
 * midway drops the names already read.
 */
#include "helpers/directory.h"

#include <algorithm>
#include <filesystem>

namespace helpers {

Result<std::vector<std::string>> SortedDirectoryEntries(const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  // Failures arrive in ec instead of as exceptions.
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename().string());
  if (ec) return Fail("open " + dir + ": " + ec.message());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace helpers
