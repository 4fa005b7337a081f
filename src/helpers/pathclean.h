#pragma once
// Lexical path handling on the platform's separator: cleaning, last element,
// directory part and joining. Nothing here touches the file system.

#include <string>
#include <string_view>
#include <vector>

namespace helpers {

// The shortest lexically equal path: repeated separators collapse into one,
// "." elements go, a name followed by ".." goes with it, ".." right after the
// root goes, a trailing separator is dropped. An empty result is ".".
std::string CleanPath(std::string_view path);
// The last element after trailing separators are removed; "." for an empty
// path, the separator alone for the root.
std::string PathBase(std::string_view path);
// Everything but the last element, cleaned; "." when there is none.
std::string PathDir(std::string_view path);
// Joins the non-empty elements with the separator and cleans the result.
std::string JoinPath(std::string_view a, std::string_view b);

}  // namespace helpers
