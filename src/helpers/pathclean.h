#pragma once
// Lexical path handling on the platform's separator: cleaning, last element,
// directory part and joining. Nothing here touches the file system.

#include <string>
#include <string_view>
#include <vector>

#include "helpers/platform/platform.h"

namespace helpers {

// How paths are written: the separator the results use, and whether the
// Windows forms hold (a forward slash separates too, and a path may begin
// with a volume name, a drive "C:" or a share "\\server\share").
struct PathRules {
  char separator = '/';
  bool windows = false;
};
inline constexpr PathRules PosixPathRules{'/', false};
inline constexpr PathRules WindowsPathRules{'\\', true};
inline constexpr PathRules PlatformPathRules{PathSeparator, PathSeparator == '\\'};

// Whether `c` separates the elements of a path.
constexpr bool IsPathSeparator(char c, const PathRules& rules = PlatformPathRules) {
  return c == rules.separator || (rules.windows && c == '/');
}

// The shortest lexically equal path: repeated separators collapse into one,
// "." elements go, a name followed by ".." goes with it, ".." right after the
// root goes, a trailing separator is dropped, every separator becomes the
// rules' own. An empty result is "." (after a drive: "C:.").
std::string CleanPath(std::string_view path, const PathRules& rules = PlatformPathRules);
// The last element after trailing separators are removed; "." for an empty
// path, the separator alone for the root (or a volume alone).
std::string PathBase(std::string_view path, const PathRules& rules = PlatformPathRules);
// Everything but the last element, cleaned; "." when there is none.
std::string PathDir(std::string_view path, const PathRules& rules = PlatformPathRules);
// Joins the non-empty elements with the separator and cleans the result.
std::string JoinPath(std::string_view a, std::string_view b, const PathRules& rules = PlatformPathRules);

}  // namespace helpers
