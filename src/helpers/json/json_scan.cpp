/*
 * Reads a JSON text in one pass, checks it against the grammar and hands each token to a sink as a
 * slice of that text, without building a value. A position and a stack of open brackets are all
 * the state the scan keeps. The functions before it turn raw string slices into UTF-8 and pick the
 * characters that writers must escape. DecodeString does not check escapes again, so it must only
 * get strings the scan has accepted. Tokens reach the sink before the rest of the text is checked,
 * so a sink may have seen many of them when an error is returned.
 */
#include "helpers/json/json_scan.h"

#include <string>
#include <vector>

#include "helpers/flagset.h"
#include "helpers/strings.h"
#include "helpers/utf8.h"

namespace helpers::json_scan {

// An empty result means that the character needs no escape on this account; callers test for that.
std::string_view SafetyEscape(char32_t rune) {
  switch (rune) {
    case '<': return "\\u003c";
    case '>': return "\\u003e";
    case '&': return "\\u0026";
    case 0x2028: return "\\u2028";
    case 0x2029: return "\\u2029";
    default: return {};
  }
}

// Covers the C1 controls and the marks, embeddings, overrides and isolates that change text
// direction. Controls below 0x20 are absent because the scan refuses them raw inside strings and
// the encoder escapes them itself.
bool IsTerminalControl(char32_t rune) {
  return (rune >= 0x80 && rune <= 0x9f) || rune == 0x061c || rune == 0x200e || rune == 0x200f ||
         (rune >= 0x202a && rune <= 0x202e) || (rune >= 0x2066 && rune <= 0x2069);
}

// Four digits hold code points up to U+FFFF only; a higher one would need a surrogate pair.
void AppendUnicodeEscape(std::string& out, char32_t rune) {
  out += "\\u";
  AppendHex(out, rune, 4);
}

// Returns how many bytes of s were used, so that callers can advance. Invalid input is replaced
// byte by byte: two stray bytes give two U+FFFD.
size_t AppendRuneOrReplacement(std::string& out, std::string_view s) {
  const utf8::Decoded d = utf8::DecodeRune(s);
  if (d.rune == utf8::kRuneError && d.size == 1) {
    utf8::AppendRune(out, utf8::kRuneError);
  } else {
    out.append(s, 0, d.size);
  }
  return d.size;
}

// Counts brackets outside strings without checking the grammar, so it also answers for invalid
// texts: "[[" exceeds a limit of 1 at its second bracket, and surplus closing brackets leave the
// depth at 0.
bool NestsDeeperThan(std::string_view text, size_t maxDepth) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped byte, so that \" does not end the string.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      if (++depth > maxDepth) return true;
    } else if ((c == '}' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// raw must include both quotes and have passed the scan. That is why the byte after a backslash,
// and the result of ReadUnicodeEscape, are used below without a test.
std::string DecodeString(std::string_view raw) {
  std::string s;
  const std::string_view body = raw.substr(1, raw.size() - 2);
  s.reserve(body.size());
  size_t i = 0;
  while (i < body.size()) {
    // Plain ASCII is copied as a run.
    size_t run = i;
    while (run < body.size() && static_cast<unsigned char>(body[run]) < 0x80 && body[run] != '\\') ++run;
    s.append(body, i, run - i);
    i = run;
    if (i >= body.size()) break;
    if (body[i] != '\\') {
      i += AppendRuneOrReplacement(s, body.substr(i));
      continue;
    }
    const char e = body[i + 1];
    if (e == 'u') {
      const auto escape = ReadUnicodeEscape(body.substr(i));
      utf8::AppendRune(s, escape->rune);  // an unpaired surrogate becomes U+FFFD
      i += escape->size;
      continue;
    }
    switch (e) {
      case 'b': s += '\b'; break;
      case 'f': s += '\f'; break;
      case 'n': s += '\n'; break;
      case 'r': s += '\r'; break;
      case 't': s += '\t'; break;
      default: s += e;  // " \ /
    }
    i += 2;
  }
  return s;
}

namespace {

std::optional<char32_t> Hex4(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return std::nullopt;
  char32_t v = 0;
  for (size_t k = 2; k < 6; ++k) {
    const int digit = HexDigitValue(s[k]);
    if (digit < 0) return std::nullopt;
    v = (v << 4) | static_cast<char32_t>(digit);
  }
  return v;
}

}  // namespace

std::optional<UnicodeEscape> ReadUnicodeEscape(std::string_view s) {
  const std::optional<char32_t> unit = Hex4(s);
  if (!unit) return std::nullopt;
  if (*unit >= 0xD800 && *unit < 0xDC00) {
    const std::optional<char32_t> low = Hex4(s.substr(6));
    if (low && *low >= 0xDC00 && *low < 0xE000) {
      return UnicodeEscape{0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00), 12};
    }
  }
  return UnicodeEscape{*unit, 6};
}

namespace {

// A byte as the decoder names it in its messages: 'x', '\n', '\''.
std::string QuoteChar(unsigned char c) {
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string s;
  // The byte counts as a code point, so a message about 0xC3, the first byte of a two-byte
  // character, names U+00C3.
  utf8::AppendRune(s, c);
  std::string q = QuoteText(s);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

// Works for a single Run, since the position and the stack are not reset. Nesting grows stack_ and
// not the call stack.
class Scanner {
 public:
  Scanner(std::string_view src, TokenSink& sink, size_t maxDepth) : src_(src), sink_(sink), maxDepth_(maxDepth) {}

  Result<void> Run() {
    enum class State { Value, Key, AfterValue };
    State state = State::Value;
    while (true) {
      if (state == State::Value) {
        SkipSpace();
        if (AtEnd()) return Eof();
        const char c = src_[pos_];
        if (c == '{' || c == '[') {
          stack_.push_back(c);
          // The bracket is already counted, so a limit of 2 accepts "[[" and refuses a third
          // before the sink hears of it.
          if (stack_.size() > maxDepth_) return Fail("exceeded max depth");
          sink_.Open(c);
          ++pos_;
          SkipSpace();
          const char close = c == '{' ? '}' : ']';
          // An empty container can close only here, right after it opens. After a comma the scan
          // demands a key or a value, which is how [1,] is refused.
          if (!AtEnd() && src_[pos_] == close) {
            sink_.Close(close);
            ++pos_;
            stack_.pop_back();
            state = State::AfterValue;
          } else {
            state = c == '{' ? State::Key : State::Value;
          }
          continue;
        }
        const size_t begin = pos_;
        Result<void> r;
        if (c == '"') {
          r = ScanString();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
          r = ScanNumber();
        } else if (c == 't') {
          r = ScanLiteral("true");
        } else if (c == 'f') {
          r = ScanLiteral("false");
        } else if (c == 'n') {
          r = ScanLiteral("null");
        } else {
          return Invalid(c, "looking for beginning of value");
        }
        if (!r) return r;
        if (auto s = sink_.Scalar(src_.substr(begin, pos_ - begin)); !s) return s;
        state = State::AfterValue;
        continue;
      }
      if (state == State::Key) {
        SkipSpace();
        if (AtEnd()) return Eof();
        if (src_[pos_] != '"') return Invalid(src_[pos_], "looking for beginning of object key string");
        const size_t begin = pos_;
        if (auto r = ScanString(); !r) return r;
        sink_.Key(src_.substr(begin, pos_ - begin));
        SkipSpace();
        if (AtEnd()) return Eof();
        if (src_[pos_] != ':') return Invalid(src_[pos_], "after object key");
        ++pos_;
        state = State::Value;
        continue;
      }
      // After a value.
      SkipSpace();
      if (stack_.empty()) {
        if (!AtEnd()) return Invalid(src_[pos_], "after top-level value");
        return {};
      }
      if (AtEnd()) return Eof();
      const char c = src_[pos_];
      const bool inObject = stack_.back() == '{';
      if (c == ',') {
        ++pos_;
        sink_.Comma();
        state = inObject ? State::Key : State::Value;
        continue;
      }
      if (c == (inObject ? '}' : ']')) {
        ++pos_;
        stack_.pop_back();
        sink_.Close(c);
        // The state stays AfterValue, because the closed container is itself a finished value of
        // the one around it.
        continue;
      }
      return Invalid(c, inObject ? "after object key:value pair" : "after array element");
    }
  }

 private:
  bool AtEnd() const { return pos_ >= src_.size(); }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(src_[pos_])) ++pos_;
  }
  static std::unexpected<Error> Eof() { return Fail("unexpected end of JSON input"); }
  static std::unexpected<Error> Invalid(char c, const char* context) {
    return Fail("invalid character " + QuoteChar(static_cast<unsigned char>(c)) + " " + context);
  }

  // Starts on the opening quote and ends just past the closing one. Bytes from 0x80 up pass
  // unchecked, so callers that need valid UTF-8 must test for it separately.
  Result<void> ScanString() {
    ++pos_;
    while (true) {
      if (AtEnd()) return Eof();
      const auto c = static_cast<unsigned char>(src_[pos_]);
      if (c == '"') {
        ++pos_;
        return {};
      }
      if (c < 0x20) return Invalid(static_cast<char>(c), "in string literal");
      if (c == '\\') {
        ++pos_;
        if (AtEnd()) return Eof();
        const char e = src_[pos_];
        if (e == 'u') {
          for (int k = 0; k < 4; ++k) {
            // Stepping before each read leaves pos_ on the last hex digit, and the common step at
            // the end of the loop passes it as it does any other byte.
            ++pos_;
            if (AtEnd()) return Eof();
            const char h = src_[pos_];
            if (HexDigitValue(h) < 0) return Invalid(h, "in \\u hexadecimal character escape");
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return Invalid(e, "in string escape code");
        }
      }
      ++pos_;
    }
  }

  // Stops at the first byte that cannot continue the number and leaves judging it to Run: in 01
  // the number is 0, and the 1 is then refused as a character after the value.
  Result<void> ScanNumber() {
    auto digit = [&] { return !AtEnd() && src_[pos_] >= '0' && src_[pos_] <= '9'; };
    if (src_[pos_] == '-') {
      ++pos_;
      if (AtEnd()) return Eof();
      if (!digit()) return Invalid(src_[pos_], "in numeric literal");
    }
    if (src_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (!AtEnd() && src_[pos_] == '.') {
      ++pos_;
      if (AtEnd()) return Eof();
      if (!digit()) return Invalid(src_[pos_], "after decimal point in numeric literal");
      while (digit()) ++pos_;
    }
    if (!AtEnd() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
      ++pos_;
      if (!AtEnd() && (src_[pos_] == '+' || src_[pos_] == '-')) ++pos_;
      if (AtEnd()) return Eof();
      if (!digit()) return Invalid(src_[pos_], "in exponent of numeric literal");
      while (digit()) ++pos_;
    }
    return {};
  }

  Result<void> ScanLiteral(std::string_view word) {
    // Run has already matched the first letter, so the comparison starts at the second.
    for (size_t k = 1; k < word.size(); ++k) {
      if (pos_ + k >= src_.size()) return Eof();
      if (src_[pos_ + k] != word[k]) {
        return Invalid(src_[pos_ + k], Sprintf("in literal %s (expecting %s)", std::string(word).c_str(),
                                               QuoteChar(static_cast<unsigned char>(word[k])).c_str())
                                           .c_str());
      }
    }
    pos_ += word.size();
    return {};
  }

  std::string_view src_;
  TokenSink& sink_;
  size_t maxDepth_;
  size_t pos_ = 0;
  std::vector<char> stack_;
};

}  // namespace

// The slices given to the sink point into text, so a sink that keeps one must copy it or make sure
// that text outlives it.
Result<void> Scan(std::string_view text, TokenSink& sink, size_t maxDepth) {
  return Scanner(text, sink, maxDepth).Run();
}

}  // namespace helpers::json_scan
