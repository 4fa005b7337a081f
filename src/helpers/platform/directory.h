#pragma once
// Reading a directory's entries in the order every tree walk uses.

#include <optional>
#include <string>
#include <vector>

#include "helpers/error.h"

namespace helpers {

// The entries of a directory as far as they could be read, and why the
// reading stopped early when it did.
struct DirectoryListing {
  std::vector<std::string> names;  // without "." and "..", in byte order
  std::optional<Error> error;      // "open <dir>: <reason>"
};
DirectoryListing ReadDirectoryEntries(const std::string& dir);

// The names of the entries of `dir` (without "." and ".."), in byte order;
// fails with "open <dir>: <reason>" when it cannot be read to its end.
Result<std::vector<std::string>> SortedDirectoryEntries(const std::string& dir);

}  // namespace helpers
