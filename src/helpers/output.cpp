/*
 * Turns values, messages and sizes into the text the tool shows, and writes it to the standard
 * streams with a flush after each write. A JSON value in memory is encoded recursively into one
 * string. A JSON text is either copied token by token into a new layout by the scanner, or checked
 * by the scanner, built into a generic value by the parser and then encoded again. The parser
 * takes the grammar for granted, so a successful scan of the same bytes must come first. Scanner
 * and parser keep their read position as state and serve for one pass over one text.
 */
#include "helpers/output.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "helpers/flagset.h"
#include "helpers/strings.h"
#include "helpers/utf8.h"

namespace helpers {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends `text` as a JSON string literal: quotes and backslashes escaped,
// \n \r \t for those control characters and \u00XX for the others, <, > and
// & as \u003c, \u003e and \u0026 so the output is safe inside HTML, U+2028
// and U+2029 escaped (they end lines in some script readers), and every
// invalid UTF-8 byte replaced by \ufffd.
void AppendJSONString(std::string& out, std::string_view text) {
  out += '"';
  // Bytes from start up to i are read but not yet copied. They are appended in one piece when an
  // escape interrupts them, so start must move past each escaped character, or that character
  // would also appear raw.
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b >= 0x20 && b != '"' && b != '\\' && b != '<' && b != '>' && b != '&') {
        ++i;
        continue;
      }
      out.append(text, start, i - start);
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
      }
      start = ++i;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(text.substr(i));
    // The size tells an invalid byte from a U+FFFD that really stands in the text: the real one
    // takes three bytes in UTF-8 and is copied as it is. After an invalid byte the reading resumes
    // at the very next byte.
    if (d.rune == utf8::kRuneError && d.size == 1) {
      out.append(text, start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(text, start, i - start);
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  // The last run has no escape after it to copy it. It is empty when the text is empty or ends
  // with an escaped character.
  out.append(text, start, text.size() - start);
  out += '"';
}

// Appends a double in the shortest text that reads back as the same value:
// plain decimal notation, or exponent notation (1e-7, 1.5e+21) when the
// magnitude is below 1e-6 or at least 1e21. Not finite: false.
bool AppendFloat(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double. The
  // longest such text, a sign, 17 digits, a point and a three-digit exponent, is 24 characters, so
  // the buffer cannot run out and res.ec is not looked at.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool neg = false;
  if (!sci.empty() && sci[0] == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  // Splits the number into its significant digits and a decimal exponent, from which both
  // notations are put together: 1234.5 arrives as 1.2345e+03 and gives digits "12345" and exp 3.
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());

  if (neg) out += '-';
  const double a = std::fabs(v);
  // Zero is named apart because it lies below 1e-6 but belongs to plain notation. It has digits
  // "0" and exp 0, so it gives "0", or "-0" for a negative zero.
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    if (exp >= 0) {
      // The integer part has exp + 1 digits. For 1500 the digits "15" are filled up with two zeros
      // to reach four; for 1234.5 the digits "12345" are cut after the fourth.
      const size_t intLen = static_cast<size_t>(exp) + 1;
      if (digits.size() <= intLen) {
        out += digits;
        out.append(intLen - digits.size(), '0');
      } else {
        out.append(digits, 0, intLen);
        out += '.';
        out.append(digits, intLen, std::string::npos);
      }
    } else {
      // The first significant digit stands -exp places after the point, so one zero fewer goes
      // before it: 0.00123 has digits "123" and exp -3, which gives "0.", two zeros and "123".
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    }
    return true;
  }
  // Exponent notation puts the point after the first digit and leaves it out when there is no
  // other digit: 1e21 gives "1e+21". The exponent is written from the integer, so 1.5e-7 gives
  // "1.5e-7", without the leading zero that to_chars puts into e-07.
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1, std::string::npos);
  }
  out += 'e';
  out += exp < 0 ? '-' : '+';
  const int ae = exp < 0 ? -exp : exp;
  if (exp >= 0 && ae < 10) out += '0';
  out += std::to_string(ae);
  return true;
}

// The indent must not be negative, since the cast to size_t would turn it into a huge count;
// callers test indent >= 0 first.
void AppendNewlineIndent(std::string& out, int indent, int level) {
  out += '\n';
  out.append(static_cast<size_t>(indent) * static_cast<size_t>(level), ' ');
}

// Serves the ordered and the sorted JSON type alike and writes members in the order the value
// iterates them. On false, out already holds the text up to the value that could not be written,
// so the caller has to discard it. The recursion goes one call deeper per nesting level.
template <class J>
bool EncodeValue(std::string& out, const J& v, int indent, int level) {
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null: out += "null"; return true;
    case value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return true;
    case value_t::number_integer: out += std::to_string(v.template get<int64_t>()); return true;
    case value_t::number_unsigned: out += std::to_string(v.template get<uint64_t>()); return true;
    case value_t::number_float: return AppendFloat(out, v.template get<double>());
    case value_t::string: AppendJSONString(out, v.template get_ref<const std::string&>()); return true;
    case value_t::array: {
      // An empty container stays on one line in the indented form too; the code below would put a
      // line break between its brackets.
      if (v.empty()) {
        out += "[]";
        return true;
      }
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) AppendNewlineIndent(out, indent, level + 1);
        if (!EncodeValue(out, element, indent, level + 1)) return false;
      }
      // The closing bracket goes back to the container's own level, while the elements stand one
      // level deeper.
      if (indent >= 0) AppendNewlineIndent(out, indent, level);
      out += ']';
      return true;
    }
    case value_t::object: {
      if (v.empty()) {
        out += "{}";
        return true;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) AppendNewlineIndent(out, indent, level + 1);
        AppendJSONString(out, it.key());
        out += indent >= 0 ? ": " : ":";
        if (!EncodeValue(out, it.value(), indent, level + 1)) return false;
      }
      if (indent >= 0) AppendNewlineIndent(out, indent, level);
      out += '}';
      return true;
    }
    default: return false;  // binary or discarded values have no JSON text
  }
}

// The empty string can serve as the failure result because no JSON text is empty: even an empty
// string value encodes as two quotes.
template <class J>
std::string Encode(const J& value, int indent) {
  std::string out;
  if (!EncodeValue(out, value, indent, 0)) return {};
  return out;
}

// ---------------------------------------------------------------------------
// JSON scanning. One scanner validates a text and (optionally) re-indents it
// token by token, so strings and numbers are copied byte for byte. It walks
// the text with an explicit stack, so deep nesting cannot exhaust the call
// stack; nesting deeper than kMaxDepth is refused.

constexpr size_t kMaxDepth = 10000;

// Narrower than std::isspace, which also accepts the vertical tab and the form feed; JSON allows
// neither between tokens.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A byte as the decoder names it in its messages: 'x', '\n', '\''.
std::string QuoteChar(unsigned char c) {
  // The two quote characters are handled apart because the result stands in single quotes: there
  // the single quote needs a backslash and the double quote does not.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string s;
  // The byte is taken as a code point of its own, so 0xE9 is named as U+00E9 even when it is part
  // of a longer UTF-8 sequence. The outer quotes of the quoted form are then exchanged for single
  // ones.
  utf8::AppendRune(s, c);
  std::string q = QuoteGo(s);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

class Scanner {
 public:
  // A null out makes the scan a check alone, and a negative indent gives the compact layout. Both
  // src and *out are held by reference and must outlive the scanner. Text is appended to *out as
  // tokens are accepted, so after a failure it holds the beginning of the document.
  Scanner(std::string_view src, std::string* out, int indent) : src_(src), out_(out), indent_(indent) {}

  // Scans the whole text; on success the re-indented document (when an
  // output was given) is in *out and TrailingSpace() tells where the white
  // space after the document begins.
  Result<void> Run() {
    SkipSpace();
    // Value and Key demand a token of their kind; AfterValue takes a comma, the matching closing
    // bracket or, outside all brackets, the end of the text.
    enum class State { Value, Key, AfterValue };
    State state = State::Value;
    while (true) {
      if (state == State::Value) {
        SkipSpace();
        if (AtEnd()) return Eof();
        const char c = src_[pos_];
        if (c == '{' || c == '[') {
          stack_.push_back(c);
          // The bracket is already on the stack here, so the 10000th open level passes and the
          // 10001st is refused.
          if (stack_.size() > kMaxDepth) return Fail("exceeded max depth");
          Emit(c);
          ++pos_;
          SkipSpace();
          const char close = c == '{' ? '}' : ']';
          // An empty container is recognised here alone, right after its opening bracket. After a
          // comma the state is Key or Value, and neither accepts a closing bracket, which is how
          // [1,] and {"a":1,} are refused.
          if (!AtEnd() && src_[pos_] == close) {
            Emit(close);
            ++pos_;
            stack_.pop_back();
            state = State::AfterValue;
          } else {
            // The stack already counts the new bracket, so the first member or element is indented
            // one level deeper than the line that opened the container.
            NewLine(stack_.size());
            state = c == '{' ? State::Key : State::Value;
          }
          continue;
        }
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
        state = State::AfterValue;
        continue;
      }
      if (state == State::Key) {
        SkipSpace();
        if (AtEnd()) return Eof();
        if (src_[pos_] != '"') return Invalid(src_[pos_], "looking for beginning of object key string");
        if (auto r = ScanString(); !r) return r;
        SkipSpace();
        if (AtEnd()) return Eof();
        if (src_[pos_] != ':') return Invalid(src_[pos_], "after object key");
        ++pos_;
        if (out_) *out_ += indent_ >= 0 ? ": " : ":";
        state = State::Value;
        continue;
      }
      // After a value.
      if (stack_.empty()) {
        // Recorded before the white space is skipped, so that a caller can copy the original white
        // space after the document.
        trailing_ = pos_;
        SkipSpace();
        if (!AtEnd()) return Invalid(src_[pos_], "after top-level value");
        return {};
      }
      SkipSpace();
      if (AtEnd()) return Eof();
      const char c = src_[pos_];
      const bool inObject = stack_.back() == '{';
      if (c == ',') {
        ++pos_;
        Emit(',');
        NewLine(stack_.size());
        state = inObject ? State::Key : State::Value;
        continue;
      }
      if (c == (inObject ? '}' : ']')) {
        ++pos_;
        // Popping before the line break puts the closing bracket at the level of the line that
        // opened the container. The state stays AfterValue, because the closed container is itself
        // a finished value of the one around it.
        stack_.pop_back();
        NewLine(stack_.size());
        Emit(c);
        continue;
      }
      return Invalid(c, inObject ? "after object key:value pair" : "after array element");
    }
  }

  // Holds a meaningful position only after Run has succeeded; until then it is 0.
  size_t TrailingSpace() const { return trailing_; }

 private:
  bool AtEnd() const { return pos_ >= src_.size(); }
  void SkipSpace() {
    while (!AtEnd() && IsSpace(src_[pos_])) ++pos_;
  }
  void Emit(char c) {
    if (out_) *out_ += c;
  }
  void NewLine(size_t level) {
    if (out_ && indent_ >= 0) AppendNewlineIndent(*out_, indent_, static_cast<int>(level));
  }
  static std::unexpected<Error> Eof() { return Fail("unexpected end of JSON input"); }
  static std::unexpected<Error> Invalid(char c, const char* context) {
    return Fail("invalid character " + QuoteChar(static_cast<unsigned char>(c)) + " " + context);
  }

  // Expects pos_ on the opening quote and leaves it after the closing one. Bytes from 0x80 up pass
  // without a UTF-8 check, and a surrogate escape is accepted without its partner; GenericParser
  // replaces both when it decodes the string.
  Result<void> ScanString() {
    const size_t begin = pos_++;
    while (true) {
      if (AtEnd()) return Eof();
      const auto c = static_cast<unsigned char>(src_[pos_]);
      if (c == '"') {
        ++pos_;
        break;
      }
      if (c < 0x20) return Invalid(static_cast<char>(c), "in string literal");
      if (c == '\\') {
        ++pos_;
        if (AtEnd()) return Eof();
        const char e = src_[pos_];
        if (e == 'u') {
          // The loop stops on the fourth hexadecimal digit, not after it. The step at the end of
          // the outer loop moves past it, as it does for a one-letter escape or a plain byte.
          for (int k = 0; k < 4; ++k) {
            ++pos_;
            if (AtEnd()) return Eof();
            const char h = src_[pos_];
            if (!std::isxdigit(static_cast<unsigned char>(h))) {
              return Invalid(h, "in \\u hexadecimal character escape");
            }
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return Invalid(e, "in string escape code");
        }
      }
      ++pos_;
    }
    if (out_) out_->append(src_, begin, pos_ - begin);
    return {};
  }

  // Expects pos_ on a minus sign or a digit. It stops at the first byte that cannot continue the
  // number and leaves the judgement of that byte to Run.
  Result<void> ScanNumber() {
    const size_t begin = pos_;
    auto digit = [&] { return !AtEnd() && src_[pos_] >= '0' && src_[pos_] <= '9'; };
    if (src_[pos_] == '-') {
      ++pos_;
      if (AtEnd()) return Eof();
      if (!digit()) return Invalid(src_[pos_], "in numeric literal");
    }
    // A leading zero ends the integer part. In 012 the number is 0, and Run then refuses the 1 as
    // an invalid character after the value.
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
      // The sign is optional but a digit must follow: 1e and 1e+ both fail as an unexpected end
      // when the text stops there.
      if (!AtEnd() && (src_[pos_] == '+' || src_[pos_] == '-')) ++pos_;
      if (AtEnd()) return Eof();
      if (!digit()) return Invalid(src_[pos_], "in exponent of numeric literal");
      while (digit()) ++pos_;
    }
    if (out_) out_->append(src_, begin, pos_ - begin);
    return {};
  }

  // Run has picked the word by its first letter, so the comparison starts at the second. Letters
  // after a complete word are left to Run, which refuses truex at the x.
  Result<void> ScanLiteral(std::string_view word) {
    for (size_t k = 1; k < word.size(); ++k) {
      if (pos_ + k >= src_.size()) return Eof();
      if (src_[pos_ + k] != word[k]) {
        // For trux the message ends with "in literal true (expecting 'e')". The text made by
        // Sprintf is a temporary that lives until the end of this statement, by which time Invalid
        // has built its own string from it.
        return Invalid(src_[pos_ + k], Sprintf("in literal %s (expecting %s)", std::string(word).c_str(),
                                               QuoteChar(static_cast<unsigned char>(word[k])).c_str())
                                           .c_str());
      }
    }
    if (out_) out_->append(word);
    pos_ += word.size();
    return {};
  }

  std::string_view src_;
  std::string* out_;
  int indent_;
  size_t pos_ = 0;
  size_t trailing_ = 0;
  // The open brackets, outermost first. The size is the nesting level, and the last one decides
  // whether a comma leads to a key or to a value.
  std::vector<char> stack_;
};

// Builds a generic value from a text the scanner has accepted: members
// sorted by name (the last of duplicate names wins), every number as a
// double, invalid UTF-8 and unpaired surrogate escapes in strings replaced by
// U+FFFD. A number beyond the double range fails the decoding.
class GenericParser {
 public:
  // The text is viewed, not copied, and must outlive the parser.
  explicit GenericParser(std::string_view src) : src_(src) {}

  bool Parse(nlohmann::json& out) { return ParseValue(out); }

 private:
  void SkipSpace() {
    while (pos_ < src_.size() && IsSpace(src_[pos_])) ++pos_;
  }

  // Reads one value at pos_ and leaves pos_ right after it. False comes from a number out of
  // range, at whatever depth, and then out may be partly filled. The recursion is bounded by the
  // nesting limit the scanner has applied.
  bool ParseValue(nlohmann::json& out) {
    SkipSpace();
    const char c = src_[pos_];
    if (c == '{') {
      ++pos_;
      out = nlohmann::json::object();
      SkipSpace();
      if (src_[pos_] == '}') {
        ++pos_;
        return true;
      }
      while (true) {
        SkipSpace();
        std::string key = ParseString();
        SkipSpace();
        ++pos_;  // ':'
        nlohmann::json value;
        if (!ParseValue(value)) return false;
        // The index operator creates the member or finds the one already there, so for
        // {"a":1,"a":2} the second value replaces the first.
        out[key] = std::move(value);
        SkipSpace();
        // In accepted text this byte is a comma or the closing bracket. The increment steps over
        // either one, and a comma leads to the next member.
        if (src_[pos_++] == '}') return true;
      }
    }
    if (c == '[') {
      ++pos_;
      out = nlohmann::json::array();
      SkipSpace();
      if (src_[pos_] == ']') {
        ++pos_;
        return true;
      }
      while (true) {
        nlohmann::json value;
        if (!ParseValue(value)) return false;
        out.push_back(std::move(value));
        SkipSpace();
        if (src_[pos_++] == ']') return true;
      }
    }
    if (c == '"') {
      out = ParseString();
      return true;
    }
    if (c == 't' || c == 'f' || c == 'n') {
      out = c == 'n' ? nlohmann::json(nullptr) : nlohmann::json(c == 't');
      pos_ += c == 'f' ? 5 : 4;
      return true;
    }
    // Taking the longest run of number characters is enough, since in accepted text a number is
    // followed by white space, a comma, a closing bracket or the end.
    const size_t begin = pos_;
    while (pos_ < src_.size() && std::string_view("+-.0123456789eE").find(src_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
    // The copy gives strtod the terminating zero that a string_view does not promise.
    const std::string text(src_.substr(begin, pos_ - begin));
    errno = 0;
    const double d = std::strtod(text.c_str(), nullptr);
    // ERANGE may also be set for a number too small for a double, so the infinity test is needed:
    // 1e400 fails, while 1e-400 is kept as the tiny or zero result.
    if (errno == ERANGE && std::isinf(d)) return false;
    // Whole numbers become doubles too and are exact up to 2^53: 9007199254740993 is stored as
    // 9007199254740992.
    out = d;
    return true;
  }

  // Expects pos_ on the first of four hexadecimal digits and leaves it after the last. Each digit
  // moves the earlier ones up by four bits, so 00e9 gives 0xE9. Whatever is not 0-9 or a-f is
  // taken as A-F, which holds in accepted text.
  unsigned Hex4() {
    unsigned v = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = src_[pos_++];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= static_cast<unsigned>(h - '0');
      else if (h >= 'a' && h <= 'f') v |= static_cast<unsigned>(h - 'a' + 10);
      else v |= static_cast<unsigned>(h - 'A' + 10);
    }
    return v;
  }

  std::string ParseString() {
    std::string s;
    ++pos_;  // opening quote
    while (true) {
      const char c = src_[pos_];
      if (c == '"') {
        ++pos_;
        return s;
      }
      if (c != '\\') {
        const utf8::Decoded d = utf8::DecodeRune(src_.substr(pos_));
        if (d.rune == utf8::kRuneError && d.size == 1) {
          utf8::AppendRune(s, utf8::kRuneError);
        } else {
          s.append(src_, pos_, d.size);
        }
        pos_ += d.size;
        continue;
      }
      ++pos_;
      const char e = src_[pos_++];
      switch (e) {
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u': {
          char32_t r = Hex4();
          if (r >= 0xD800 && r < 0xDC00 && src_.substr(pos_, 2) == "\\u") {
            const size_t save = pos_;
            pos_ += 2;
            const char32_t low = Hex4();
            if (low >= 0xDC00 && low < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = save;  // not a pair: the second escape stands on its own
            }
          }
          utf8::AppendRune(s, r);  // a lone surrogate becomes U+FFFD
          break;
        }
        default: s += e;  // " \ /
      }
    }
  }

  std::string_view src_;
  size_t pos_ = 0;
};

// An error text made safe for the terminal: messages may carry texts from
// the service, whose control characters (ESC starting a terminal command,
// a carriage return hiding the "Error:" prefix, the 8-bit controls U+0080 to
// U+009F) are shown as "?". Line breaks and TABs stay, so a message that
// ends with a line break still leaves its empty line.
std::string TerminalSafe(std::string_view text) { return ReplaceControlCharacters(text, "\n\t"); }

// Folds the letters A to Z alone and compares other bytes exactly, so the result does not depend
// on the locale.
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

void Print(std::string_view text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Progress lines and prompts must appear at once, also when standard
  // output is a pipe.
  std::fflush(stdout);
}

void PrintStderr(std::string_view text) {
  if (text.empty()) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Both forms go to standard output, not to standard error. The JSON form gets its escapes from the
// encoder, so TerminalSafe is applied to the plain form alone.
void PrintError(const Error& err, bool asJSON) {
  if (asJSON) {
    nlohmann::ordered_json obj;
    obj["error"] = err.message();
    Print(EncodeJSON(obj) + "\n");
    return;
  }
  Print("Error: " + TerminalSafe(err.message()) + "\n");
}

void ErrorFromError(const Error& err, bool asJSON) { PrintError(err, asJSON); }

void ErrorFromString(const std::string& msg, bool asJSON) { PrintError(Error(msg), asJSON); }

void PrintResult(const std::string& result, bool asJSON) {
  if (asJSON) {
    // Put together by hand because this layout, with line breaks but no indent, is neither of the
    // two forms EncodeJSON makes; the result itself still goes through QuoteJSON.
    Print("{\n\"result\": " + QuoteJSON(result) + "\n}\n");
    return;
  }
  Print(result + "\n");
}

void PrettyPrint(const nlohmann::ordered_json& data) { Print(EncodeJSON(data, 2) + "\n"); }

// Decodes and encodes again, so members come out sorted by name and numbers in the encoder's form:
// 1.0 is printed as 1. A text that fails the scan or holds a number out of range gives a lone line
// break and no error.
void PrettyPrintBytes(std::string_view bytes) {
  std::string text;
  if (Scanner(bytes, nullptr, -1).Run()) {
    nlohmann::json value;
    if (GenericParser(bytes).Parse(value)) text = EncodeJSON(value, 2);
  }
  Print(text + "\n");
}

// Unlike PrettyPrintBytes, keeps the member order and the text of each number. Output is collected
// first, so a text that fails partway prints nothing.
Result<void> PrintPrettyJSON(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 2);
  Scanner scanner(body, &out, 4);
  if (auto r = scanner.Run(); !r) return Wrap("failed to format JSON: ", r.error());
  // The white space after the document is kept and a line break follows it, so a body that already
  // ends with one is printed with an empty line after it.
  out.append(body.substr(scanner.TrailingSpace()));
  out += '\n';
  Print(out);
  return {};
}

// Picks the first unit whose limit lies above the size and removes trailing zeros, then a bare
// point: 1536 gives "1.5 KB" and 100 gives "100 B". The point from %.2f stops the removal before
// the zeros of the whole number. A negative size is below the first limit and stays in bytes.
std::string HumanReadableSize(int64_t size) {
  struct Unit {
    int64_t limit;
    double divisor;
    const char* name;
  };
  static constexpr Unit kUnits[] = {
      {1024LL, 1.0, "B"},
      {1048576LL, 1024.0, "KB"},
      {1073741824LL, 1048576.0, "MB"},
      {1099511627776LL, 1073741824.0, "GB"},
  };
  // Holds for sizes that reach the last limit, since the table has no entry for TB.
  double value = static_cast<double>(size) / 1099511627776.0;
  const char* unit = "TB";
  for (const Unit& u : kUnits) {
    if (size < u.limit) {
      value = static_cast<double>(size) / u.divisor;
      unit = u.name;
      break;
    }
  }
  // %.2f rounds from the exact binary value, ties to even.
  std::string text = Sprintf("%.2f", value);
  while (!text.empty() && text.back() == '0') text.pop_back();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text + " " + unit;
}

std::string BinarySize(int64_t bytes) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
  double value = static_cast<double>(bytes);
  size_t unit = 0;
  // The second condition keeps the index inside the table. With four significant digits 1536 gives
  // "1.5KiB", and 1048575 is rounded up to "1024KiB" because the unit is chosen before the
  // rounding.
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  return Sprintf("%.4g%s", value, kUnits[unit]);
}

std::string FormatValue(bool print, const std::string& value) { return print ? value + " " : " "; }

// A string that is present but empty is returned as it is; the fallback stands in for an absent
// one.
std::string DerefOrDefault(const std::optional<std::string>& s, const std::string& fallback) {
  return s.has_value() ? *s : fallback;
}

std::string EncodeJSON(const nlohmann::ordered_json& value, int indent) { return Encode(value, indent); }
std::string EncodeJSON(const nlohmann::json& value, int indent) { return Encode(value, indent); }

std::string QuoteJSON(std::string_view text) {
  std::string out;
  AppendJSONString(out, text);
  return out;
}

// The exact lookup comes first so that a differently cased name cannot hide it. Otherwise the
// first match in sorted order wins: with members "ID" and "Id", the name "id" finds "ID". The
// pointer leads into object and is good while that member exists.
const nlohmann::json* FindMemberCI(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(std::string(name)); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (EqualFoldASCII(it.key(), name)) return &*it;
  }
  return nullptr;
}

std::string ReplaceControlCharacters(std::string_view text, std::string_view keep) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The keep list applies to characters below 0x20; DEL is replaced regardless. With "\n\t"
    // kept, ESC followed by [2J becomes ?[2J.
    if (((c < 0x20 && keep.find(static_cast<char>(c)) == std::string_view::npos) || c == 0x7f)) {
      out += '?';
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += '?';  // U+0080 to U+009F in UTF-8
      ++i;
    } else {
      // Other bytes from 0x80 up pass unchanged, so letters such as é (0xC3 0xA9) stay whole.
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace helpers
