// The query encoder and the path-segment escape. Input: names and values
// separated by NUL bytes (name, value, name, value...).
//
// Properties: the encoded query holds only unreserved characters, "+",
// "=", "&" and upper-case %XX escapes; decoded again (as a server reads a
// query) it gives back every pair, in name order and, under one name, in
// the order given. A path segment escape holds only unreserved characters
// and %XX, is never "." or "..", and unescapes to the text it came from.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "helpers/strings.h"
#include "zentrova/ztvclient.h"

namespace {

bool Unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

bool UpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Only unreserved characters, %XX escapes and the characters in `more`.
bool OnlyEscapedForm(std::string_view text, std::string_view more) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size()) return false;
      if (!UpperHex(text[i + 1]) || !UpperHex(text[i + 2])) return false;
      i += 2;
    } else if (!Unreserved(c) && more.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// A query component as a server reads it: "+" is a space, %XX a byte.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      out += static_cast<char>(helpers::HexDigitValue(text[i + 1]) * 16 + helpers::HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> DecodeQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (query.empty()) return pairs;
  for (const std::string& part : fuzz::Split(query, '&')) {
    const size_t eq = part.find('=');
    fuzz::Check(eq != std::string::npos, "every pair has a \"=\"", part);
    pairs.emplace_back(Unescape(std::string_view(part).substr(0, eq)), Unescape(std::string_view(part).substr(eq + 1)));
  }
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> fields = fuzz::Split(std::string_view(reinterpret_cast<const char*>(data), size), '\0');
  zentrova::QueryParams params;
  for (size_t i = 0; i + 1 < fields.size(); i += 2) params[fields[i]].push_back(fields[i + 1]);

  const std::string query = zentrova::EncodeQuery(params);
  fuzz::Check(OnlyEscapedForm(query, "+=&"), "the query holds only its own characters and escapes", query);
  std::vector<std::pair<std::string, std::string>> expected;
  for (const auto& [name, values] : params) {
    for (const auto& v : values) expected.emplace_back(name, v);
  }
  fuzz::Check(DecodeQuery(query) == expected, "the query decodes back to the same pairs", query);

  for (const std::string& f : fields) {
    const std::string segment = zentrova::PathEscape(f);
    fuzz::Check(OnlyEscapedForm(segment, ""), "a path segment holds only unreserved characters and escapes", segment);
    fuzz::Check(segment != "." && segment != "..", "a path segment never names the current or parent path", f);
    const auto back = zentrova::PathUnescape(segment);
    fuzz::Check(back && *back == f, "a path segment unescapes to its text", f);
  }
  return 0;
}
