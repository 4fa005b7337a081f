// The JSON re-indenter. Input: one byte of layout (indent 0 to 7, or the
// compact form; HTML escapes on or off), then the text.
//
// Properties: a text that is laid out reads back (generic decoder) as the
// same value, and with its tokens unchanged: member order, number texts
// and string texts (but for the escapes of HTML and terminal characters)
// as written; laying out the output again changes nothing; the compact form
// without HTML escapes is the input without the white space between tokens
// (terminal characters in strings escaped).

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "helpers/json/json_text.h"
#include "helpers/terminal/output.h"
#include "helpers/utf8.h"

namespace {

// The text without the white space outside strings, and with the
// characters that act on a terminal written as \u escapes inside them: what
// the compact form of an accepted text must be.
std::string WithoutSpaceBetweenTokens(std::string_view text) {
  std::string out;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Multi-byte control characters (U+0080 to U+009F, the bidirectional ones).
      if (const size_t control = helpers::ControlCharacterSize(text.substr(i)); control > 1) {
        char escape[8];
        const auto rune = static_cast<unsigned>(helpers::utf8::DecodeRune(text.substr(i)).rune);
        std::snprintf(escape, sizeof escape, "\\u%04x", rune);
        out += escape;
        i += control - 1;
        continue;
      }
      out += c;
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '"') inString = true;
    out += c;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t settings = in.Byte();
  helpers::JSONLayout layout;
  layout.indent = (settings & 0x08) != 0 ? -1 : settings & 0x07;
  layout.escapeHTML = (settings & 0x10) != 0;
  const std::string_view text = in.Rest();

  const auto out = helpers::ReindentJSON(text, layout);
  if (!out) return 0;
  const auto before = helpers::DecodeGenericJSON(text);
  const auto after = helpers::DecodeGenericJSON(*out);
  fuzz::Check(before.has_value() == after.has_value() && (!before || *before == *after),
              "the laid out text holds the same value", *out);

  const helpers::JSONLayout compact{.indent = -1, .escapeHTML = layout.escapeHTML};
  const auto tokensBefore = helpers::ReindentJSON(text, compact);
  const auto tokensAfter = helpers::ReindentJSON(*out, compact);
  fuzz::Check(tokensBefore && tokensAfter && *tokensBefore == *tokensAfter,
              "the laid out text has the same tokens in the same order", *out);
  if (!layout.escapeHTML) {
    fuzz::Check(*tokensBefore == WithoutSpaceBetweenTokens(text),
                "the compact form is the text without the white space between tokens", *tokensBefore);
  }
  const auto again = helpers::ReindentJSON(*out, layout);
  fuzz::Check(again && *again == *out, "laying out the output again changes nothing", *out);
  return 0;
}
