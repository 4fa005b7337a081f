#pragma once
// The one reader of JSON grammar behind the re-indenter and the generic
// decoder, and the small string rules the JSON files share. Internal to the
// JSON text module (json_*.cpp); other code uses helpers/json_text.h.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/error.h"

namespace helpers::json_scan {

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The start of a line of the indented layout: a line break, then the indent
// unit once per nesting level.
inline void NewLineIndent(std::string& out, int indent, size_t level) {
  out += '\n';
  out.append(static_cast<size_t>(indent) * level, ' ');
}

// The escape written instead of a character that JSON allows raw but the
// tool does not leave raw: <, > and & (the text may end up inside HTML),
// U+2028 and U+2029 (they end lines in some script readers). Empty for every
// other rune.
std::string_view SafetyEscape(char32_t rune);

// Copies the UTF-8 sequence at the start of `s` (not empty), or U+FFFD for
// an invalid byte; returns the number of bytes read.
size_t AppendRuneOrReplacement(std::string& out, std::string_view s);

struct UnicodeEscape {
  char32_t rune;  // an unpaired surrogate is returned as it is
  size_t size;    // 6, or 12 for a surrogate pair
};
// Reads the \uXXXX escape at the start of `s`, together with the low half
// that follows a high surrogate as a second escape; nullopt when `s` does not
// start with "\u" and four hexadecimal digits.
std::optional<UnicodeEscape> ReadUnicodeEscape(std::string_view s);

// Receives the tokens of a text from Scan, in order. Strings (keys included)
// and numbers come as they stand in the text, quotes and escapes included.
class TokenSink {
 public:
  virtual ~TokenSink() = default;
  virtual void Open(char bracket) = 0;   // '{' or '['
  virtual void Close(char bracket) = 0;  // '}' or ']'
  virtual void Comma() = 0;              // between two members or elements
  virtual void Key(std::string_view rawString) = 0;
  // A string, a number, true, false or null; a failure ends the scan.
  virtual Result<void> Scalar(std::string_view raw) = 0;
};

// Checks that `text` is one JSON value, optionally surrounded by white space,
// nested at most `maxDepth` deep, and hands its tokens to `sink`. Failures
// carry the decoder's messages. Walks with an explicit stack, so deep nesting
// cannot exhaust the call stack.
Result<void> Scan(std::string_view text, TokenSink& sink, size_t maxDepth);

}  // namespace helpers::json_scan
