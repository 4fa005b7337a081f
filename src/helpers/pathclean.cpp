#include "helpers/pathclean.h"

namespace helpers {

namespace {

bool IsSeparator(char c, const PathRules& rules) { return IsPathSeparator(c, rules); }

// The length of the volume name `path` begins with: "C:", or "\\server\share"
// (either slash); 0 without one, and always under the POSIX rules.
size_t VolumeLength(std::string_view path, const PathRules& rules) {
  if (!rules.windows) return 0;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'))) {
    return 2;
  }
  if (path.size() < 5 || !IsSeparator(path[0], rules) || !IsSeparator(path[1], rules) ||
      IsSeparator(path[2], rules) || path[2] == '.') {
    return 0;
  }
  // The server's name, then the share's: each at least one character.
  size_t at = 2;
  while (at < path.size() && !IsSeparator(path[at], rules)) ++at;
  if (at + 1 >= path.size() || IsSeparator(path[at + 1], rules)) return 0;
  ++at;
  while (at < path.size() && !IsSeparator(path[at], rules)) ++at;
  return at;
}

// The volume name with the rules' separators.
std::string Volume(std::string_view path, size_t length, const PathRules& rules) {
  std::string volume(path.substr(0, length));
  for (char& c : volume) {
    if (IsSeparator(c, rules)) c = rules.separator;
  }
  return volume;
}

}  // namespace

std::string CleanPath(std::string_view path, const PathRules& rules) {
  const size_t volumeLength = VolumeLength(path, rules);
  const std::string volume = Volume(path, volumeLength, rules);
  path.remove_prefix(volumeLength);
  // A share alone stays as it is; a drive alone is its current folder.
  if (path.empty() && volumeLength > 2) return volume;
  const char sep = rules.separator;
  const bool rooted = !path.empty() && IsSeparator(path.front(), rules);
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = i;
    while (j < path.size() && !IsSeparator(path[j], rules)) ++j;
    std::string_view element = path.substr(i, j - i);
    i = j + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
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
  return volume + (out.empty() ? "." : out);
}

std::string PathBase(std::string_view path, const PathRules& rules) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back(), rules)) path.remove_suffix(1);
  path.remove_prefix(VolumeLength(path, rules));
  size_t last = path.size();
  while (last > 0 && !IsSeparator(path[last - 1], rules)) --last;
  path.remove_prefix(last);
  return path.empty() ? std::string(1, rules.separator) : std::string(path);
}

std::string PathDir(std::string_view path, const PathRules& rules) {
  const size_t volumeLength = VolumeLength(path, rules);
  size_t end = path.size();
  while (end > volumeLength && !IsSeparator(path[end - 1], rules)) --end;
  const std::string dir = CleanPath(path.substr(volumeLength, end - volumeLength), rules);
  const std::string volume = Volume(path, volumeLength, rules);
  if (dir == "." && volumeLength > 2) return volume;
  return volume + dir;
}

std::string JoinPath(std::string_view a, std::string_view b, const PathRules& rules) {
  if (a.empty()) return b.empty() ? std::string() : CleanPath(b, rules);
  if (b.empty()) return CleanPath(a, rules);
  std::string joined(a);
  joined += rules.separator;
  joined += b;
  return CleanPath(joined, rules);
}

}  // namespace helpers
