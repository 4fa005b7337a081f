// Encoding values as JSON text with the tool's escapes and number forms.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "helpers/json/json_scan.h"
#include "helpers/json/json_text.h"
#include "helpers/strings.h"
#include "helpers/utf8.h"

namespace helpers {

namespace {

// Appends `text` as a JSON string literal: quotes and backslashes escaped,
// \n \r \t for those control characters and \u00XX for the others, the
// characters the tool never leaves raw (see SafetyEscape and
// IsTerminalControl) as their \u escapes, and every invalid UTF-8 byte
// replaced by \ufffd.
void AppendJSONString(std::string& out, std::string_view text) {
  out += '"';
  // Bytes from start up to i can be copied unchanged; they are appended as one run when an escape
  // or the end of the text is reached.
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      const std::string_view safety = json_scan::SafetyEscape(b);
      if (b >= 0x20 && b != '"' && b != '\\' && safety.empty()) {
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
          if (!safety.empty()) {
            out += safety;
          } else {
            out += "\\u00";
            AppendHex(out, b, 2);
          }
      }
      start = ++i;
      continue;
    }
    const utf8::Decoded d = utf8::DecodeRune(text.substr(i));
    // The size of 1 tells an invalid byte from a U+FFFD properly written in the text, which is
    // three bytes long and is kept. Only one byte is skipped, so decoding resumes at the very next
    // one.
    if (d.rune == utf8::kRuneError && d.size == 1) {
      out.append(text, start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (const std::string_view safety = json_scan::SafetyEscape(d.rune); !safety.empty()) {
      out.append(text, start, i - start);
      out += safety;
      i += d.size;
      start = i;
      continue;
    }
    if (json_scan::IsTerminalControl(d.rune)) {
      out.append(text, start, i - start);
      json_scan::AppendUnicodeEscape(out, d.rune);
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  out.append(text, start, text.size() - start);
  out += '"';
}

// Appends a double in the shortest text that reads back as the same value:
// plain decimal notation, or exponent notation (1e-7, 1.5e+21) when the
// magnitude is below 1e-6 or at least 1e21. Not finite: false.
bool AppendFloat(std::string& out, double v) {
  if (!std::isfinite(v)) return false;
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back exactly. That takes at
  // most 24 characters for a double, so buf is large enough.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  bool neg = false;
  if (!sci.empty() && sci[0] == '-') {
    neg = true;
    sci.remove_prefix(1);
  }
  // Splits the text into its digits without the point and the power of ten of the first digit:
  // 1500 comes as 1.5e+03 and gives the digits "15" and exp 3.
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());

  if (neg) out += '-';
  const double a = std::fabs(v);
  // Zero needs its own test because it lies below 1e-6. Negative zero keeps the sign found in the
  // text and is written as -0.
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    if (exp >= 0) {
      // With exp 3 the integer part has 4 digits, so "15" is padded to 1500; 12.5 has the digits
      // "125" and exp 1, so the point goes after 2 digits.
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
      out += "0.";
      // 0.0015 has the digits "15" and exp -3, so two zeros stand between the point and the
      // digits.
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    }
    return true;
  }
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

// Appends v by recursion, one call per nesting level; a negative indent keeps everything on one
// line. False means that some value inside has no JSON text, such as a NaN, and the text written
// up to there stays in the writer, so callers must deal with a partial result.
template <class J>
bool EncodeValue(json_scan::PieceWriter& writer, const J& v, int indent, size_t level) {
  std::string& out = writer.text();
  using nlohmann::detail::value_t;
  switch (v.type()) {
    case value_t::null: out += "null"; return true;
    case value_t::boolean: out += v.template get<bool>() ? "true" : "false"; return true;
    case value_t::number_integer: out += std::to_string(v.template get<int64_t>()); return true;
    case value_t::number_unsigned: out += std::to_string(v.template get<uint64_t>()); return true;
    case value_t::number_float: return AppendFloat(out, v.template get<double>());
    case value_t::string: AppendJSONString(out, v.template get_ref<const std::string&>()); return true;
    case value_t::array: {
      if (v.empty()) {
        out += "[]";
        return true;
      }
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ',';
        first = false;
        if (indent >= 0) json_scan::NewLineIndent(out, indent, level + 1);
        // Flushing around each element lets a writer with a sink hand on text while a large value
        // is still being encoded.
        writer.MaybeFlush();
        if (!EncodeValue(writer, element, indent, level + 1)) return false;
        writer.MaybeFlush();
      }
      if (indent >= 0) json_scan::NewLineIndent(out, indent, level);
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
        if (indent >= 0) json_scan::NewLineIndent(out, indent, level + 1);
        AppendJSONString(out, it.key());
        out += indent >= 0 ? ": " : ":";
        writer.MaybeFlush();
        if (!EncodeValue(writer, it.value(), indent, level + 1)) return false;
        writer.MaybeFlush();
      }
      if (indent >= 0) json_scan::NewLineIndent(out, indent, level);
      out += '}';
      return true;
    }
    default: return false;  // binary or discarded values have no JSON text
  }
}

// Without a sink the whole text gathers in the writer. One value that cannot be encoded makes the
// result empty, so a caller never gets half a text.
template <class J>
std::string Encode(const J& value, int indent) {
  json_scan::PieceWriter writer(nullptr);
  if (!EncodeValue(writer, value, indent, 0)) return {};
  return std::move(writer.text());
}

}  // namespace

// An ordered_json writes its members in insertion order, a plain json sorted by name.
std::string EncodeJSON(const nlohmann::ordered_json& value, int indent) { return Encode(value, indent); }
std::string EncodeJSON(const nlohmann::json& value, int indent) { return Encode(value, indent); }

bool WriteJSON(const nlohmann::json& value, int indent, const JSONSink& sink) {
  json_scan::PieceWriter writer(&sink);
  const bool encoded = EncodeValue(writer, value, indent, 0);
  // Flush comes first so that the last piece reaches the sink even when encoding failed. A false
  // result therefore does not mean that the sink received nothing.
  return writer.Flush() && encoded;
}

std::string QuoteJSON(std::string_view text) {
  std::string out;
  AppendJSONString(out, text);
  return out;
}

}  // namespace helpers
