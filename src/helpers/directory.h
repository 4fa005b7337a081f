#pragma once
// Reading a directory's entries in the order every tree walk uses.

#include <string>
#include <vector>

#include "helpers/error.h"

namespace helpers {

// The names of the entries of `dir` (without "." and ".."), in byte order;
// fails with "open <dir>: <reason>" when it cannot be read to its end.
Result<std::vector<std::string>> SortedDirectoryEntries(const std::string& dir);

}  // namespace helpers
