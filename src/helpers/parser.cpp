/*
 * Turns command-line entries into a flat argument list, with IsValidJSON deciding which ones
 * escape comma splitting; the object check builds on the same test.
 */
#include "helpers/parser.h"

#include <nlohmann/json.hpp>

#include "helpers/json/json_text.h"
#include "helpers/strings.h"

namespace helpers {

std::pair<std::vector<std::string>, size_t> ParseArgsUntilFlag(const std::vector<std::string>& argv) {
  std::vector<std::string> args;
  // With fewer than three entries the loop never runs and the index is argv.size().
  for (size_t i = 2; i < argv.size(); ++i) {
    const std::string& entry = argv[i];
    if (entry.starts_with("-")) return {args, i};
    // Tested before splitting, so {"a":1,"b":2} stays one argument while a,b becomes two.
    if (IsValidJSON(entry)) {
      std::string trimmed = TrimSpace(entry);
      if (!trimmed.empty()) args.push_back(trimmed);
      continue;
    }
    size_t start = 0;
    // The <= lets "a," make a last pass at start 2, whose empty piece is dropped.
    while (start <= entry.size()) {
      size_t comma = entry.find(',', start);
      std::string piece = TrimSpace(std::string_view(entry).substr(
          start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!piece.empty()) args.push_back(piece);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return {args, argv.size()};
}

bool IsValidJSON(const std::string& text) { return IsJSONText(TrimSpace(text)); }

bool IsValidJSONObject(const std::string& text) {
  if (!IsValidJSON(text)) return false;
  const Result<nlohmann::json> value = DecodeGenericJSON(TrimSpace(text));
  return value && (value->is_object() || value->is_null());
}

}  // namespace helpers
