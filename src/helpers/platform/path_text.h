#pragma once
// Paths are UTF-8 text inside the program. The standard library's paths
// read a narrow string in the system's own code page, which on Windows is
// not UTF-8, so every path made from text, and every text made from a path,
// goes through these two (on POSIX systems they change nothing).

#include <filesystem>
#include <string>
#include <string_view>

namespace helpers {

inline std::filesystem::path PathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace helpers
