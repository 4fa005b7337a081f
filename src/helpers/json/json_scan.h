#pragma once
// The one reader of JSON grammar behind the re-indenter and the generic
// decoder, and the small string rules the JSON files share. Internal to the
// JSON text module (json_*.cpp); other code uses helpers/json_text.h.

#include <cstddef>
#include <functional>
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

// Whether a rune reaches a terminal as a command or a reordering: U+0080 to
// U+009F (8-bit controls, which act like ESC on many terminals), the
// bidirectional controls U+202A to U+202E and U+2066 to U+2069 and the marks
// U+061C, U+200E and U+200F. Every JSON text the tool writes has them as
// \u escapes, also text it passes through as it came.
bool IsTerminalControl(char32_t rune);
// Appends "\u" and the rune's four lower-case hexadecimal digits (a rune of
// the Basic Multilingual Plane).
void AppendUnicodeEscape(std::string& out, char32_t rune);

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

// The content of a string token the scanner has accepted (quotes included):
// escapes decoded, an invalid UTF-8 byte and an escaped surrogate without
// its partner read as U+FFFD.
std::string DecodeString(std::string_view raw);

// A text made piece by piece and handed to a sink once it has grown past a
// few KiB, so that a long output (deep nesting indents every line below it)
// is never held whole. Without a sink the text just grows. After the sink
// refused a piece, later pieces are dropped.
class PieceWriter {
 public:
  using Sink = std::function<bool(std::string_view)>;
  explicit PieceWriter(const Sink* sink) : sink_(sink) {}
  std::string& text() { return text_; }
  void MaybeFlush() {
    if (sink_ != nullptr && text_.size() >= kPiece) Flush();
  }
  // Hands over what is left; false when the sink refused any piece.
  bool Flush() {
    if (sink_ != nullptr) {
      if (!refused_ && !text_.empty()) refused_ = !(*sink_)(text_);
      text_.clear();
    }
    return !refused_;
  }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  const Sink* sink_;
  std::string text_;
  bool refused_ = false;
};

// Whether `text` nests brackets outside strings deeper than `maxDepth`; a
// quick look that does not judge the grammar, so that a decoder that keeps
// a state per level is never handed such a text.
bool NestsDeeperThan(std::string_view text, size_t maxDepth);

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

// A sink that takes every token and keeps nothing: a scan for the check alone.
class Discard final : public TokenSink {
 public:
  void Open(char) override {}
  void Close(char) override {}
  void Comma() override {}
  void Key(std::string_view) override {}
  Result<void> Scalar(std::string_view) override { return {}; }
};

// Checks that `text` is one JSON value, optionally surrounded by white space,
// nested at most `maxDepth` deep, and hands its tokens to `sink`. Failures
// carry the decoder's messages. Walks with an explicit stack, so deep nesting
// cannot exhaust the call stack.
Result<void> Scan(std::string_view text, TokenSink& sink, size_t maxDepth);

}  // namespace helpers::json_scan
