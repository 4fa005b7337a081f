// Decoding texts from outside (replies, the configuration file, flag values)
// into values with the JSON library, and reading members of those values.

#include <algorithm>

#include "helpers/json_scan.h"
#include "helpers/json_text.h"

namespace helpers {

namespace {

// The library's message without its internal tag: "[json.exception.parse_error.101] parse error at ..."
// becomes "parse error at ...".
std::string DecoderMessage(const nlohmann::json::exception& e) {
  std::string text = e.what();
  if (text.starts_with("[")) {
    if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

Result<nlohmann::json> DecodeJSON(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Fail(DecoderMessage(e));
  }
}

std::string ReplaceInvalidJSONText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (!inString || c == '"') {
      if (c == '"') inString = !inString;
      out += c;
      ++i;
      continue;
    }
    if (c == '\\') {
      if (const auto escape = json_scan::ReadUnicodeEscape(text.substr(i))) {
        if (escape->rune >= 0xD800 && escape->rune < 0xE000) {
          out += "\\ufffd";
        } else {
          out.append(text, i, escape->size);  // a complete pair or any other character
        }
        i += escape->size;
        continue;
      }
      // Any other escape: the backslash and the next byte as they are.
      out.append(text, i, std::min<size_t>(2, text.size() - i));
      i += 2;
      continue;
    }
    i += json_scan::AppendRuneOrReplacement(out, text.substr(i));
  }
  return out;
}

const nlohmann::json* FindMemberCI(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(std::string(name)); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFoldASCII(it.key(), name)) return &*it;
  }
  return nullptr;
}

}  // namespace helpers
