#pragma once
// Splitting of positional arguments and JSON validity checks.

#include <string>
#include <utility>
#include <vector>

namespace helpers {

// Walks argv from the third entry (after the program path and command
// word) up to the first entry beginning with "-". Valid JSON entries are
// kept whole (trimmed); others are split at ",", pieces trimmed, empty
// pieces dropped. Returns the list and the index where flags start.
std::pair<std::vector<std::string>, size_t> ParseArgsUntilFlag(const std::vector<std::string>& argv);

// Exactly one JSON value of any kind, surrounding white space ignored
// (helpers::IsJSONText: the grammar, in UTF-8).
bool IsValidJSON(const std::string& text);
// A text that decodes into an object (or is null), surrounding white space
// ignored.
bool IsValidJSONObject(const std::string& text);

}  // namespace helpers
