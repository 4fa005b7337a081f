// Decoding texts from outside (replies, the configuration file, flag values)
// into values with the JSON library, and reading members of those values.

#include <algorithm>
#include <optional>

#include "helpers/json/json_scan.h"
#include "helpers/json/json_text.h"
#include "helpers/strings.h"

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

// The names the library gives the token it expected, the last part of its
// message ("; expected end of input").
constexpr std::string_view kExpectedTokens[] = {
    "true literal", "false literal", "null literal", "string literal", "number literal", "'['", "'{'",
    "']'", "'}'", "':'", "','", "<parse error>", "end of input", "'[', '{', or a literal", "unknown token",
};

// The message without the excerpt of the text that the library quotes after
// "; last read: '": the kind of error and its position stay. The part that
// names the expected token stays when it is one of the library's own names,
// so nothing of the text can pass for it.
std::string WithoutExcerpt(std::string text) {
  constexpr std::string_view kExcerpt = "; last read: '";
  const size_t start = text.find(kExcerpt);
  if (start == std::string::npos) return text;
  std::string expected;
  for (std::string_view token : kExpectedTokens) {
    const std::string tail = "'; expected " + std::string(token);
    // The excerpt's closing quote begins the tail, after the excerpt's start.
    if (text.size() >= start + kExcerpt.size() + tail.size() && text.ends_with(tail)) {
      expected = tail.substr(1);
      break;
    }
  }
  text.erase(start);
  return text + expected;
}

// The library ends its input at a NUL byte: it would read "{}", a NUL and
// anything after it as "{}". JSON has no place for a NUL byte, so a text
// holding one is refused before the library sees it, by the byte's
// position only.
std::optional<Error> NulByte(std::string_view text) {
  const size_t at = text.find('\0');
  if (at == std::string_view::npos) return std::nullopt;
  return Error(Sprintf("invalid character '\\x00' at byte %zu", at + 1));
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

// Decodes `text`; the library's message, when it fails, goes through `message`.
Result<nlohmann::json> Decode(std::string_view text, size_t maxDepth, std::string (*message)(std::string)) {
  if (auto nul = NulByte(text)) return std::unexpected(*nul);
  // The library keeps a state for every open level: a text of nothing but
  // opening brackets would take many times its size in memory.
  if (json_scan::NestsDeeperThan(text, maxDepth)) return Fail("exceeded max depth");
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Fail(message(DecoderMessage(e)));
  }
}

std::string AsIs(std::string text) { return text; }

}  // namespace

Result<nlohmann::json> DecodeJSON(std::string_view text, size_t maxDepth) { return Decode(text, maxDepth, AsIs); }

Result<nlohmann::json> DecodeJSONWithoutExcerpt(std::string_view text) {
  return Decode(text, kMaxJSONDepth, WithoutExcerpt);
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

bool NestsTooDeep(std::string_view text) { return json_scan::NestsDeeperThan(text, kMaxJSONDepth); }

const nlohmann::json* FindMemberCI(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(std::string(name)); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFoldASCII(it.key(), name)) return &*it;
  }
  return nullptr;
}

}  // namespace helpers
