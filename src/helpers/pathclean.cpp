/*
 * Rewrites paths as plain text. CleanPath cuts a path into views of its elements, resolves them on
 * a stack and joins what is left. PathDir and JoinPath finish through it, while PathBase only
 * trims and slices.
 */
#include "helpers/pathclean.h"

#include "helpers/platform/platform.h"

namespace helpers {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const char sep = PathSeparator;
  const bool rooted = path.front() == sep;
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find(sep, i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view element = path.substr(i, j - i);
    i = j + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // With "/" as separator, "a/../../b" pushes a, pops it, keeps the second ".." and ends as
      // "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(element);  // a leading ".." of a relative path stays
      }
      continue;
    }
    parts.push_back(element);
  }
  std::string out = rooted ? std::string(1, sep) : std::string();
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += sep;
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string PathBase(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == PathSeparator) path.remove_suffix(1);
  // A path of separators alone has shrunk to one by now; without this case the result would be
  // empty.
  if (path.size() == 1 && path.front() == PathSeparator) return std::string(1, PathSeparator);
  size_t slash = path.rfind(PathSeparator);
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string PathDir(std::string_view path) {
  size_t slash = path.rfind(PathSeparator);
  if (slash == std::string_view::npos) return ".";
  // The separator is kept so that "/a" yields "/"; an empty prefix would clean to ".".
  return CleanPath(path.substr(0, slash + 1));
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // Two empty inputs give an empty string, not ".".
  if (a.empty()) return b.empty() ? std::string() : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined += PathSeparator;
  joined += b;
  return CleanPath(joined);
}

}  // namespace helpers
