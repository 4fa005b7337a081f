// IsValidJSON and IsValidJSONObject. Input: the text to judge.
//
// Properties, against the JSON library as an independent judge: a text
// the library accepts is valid; a valid text that the library refuses
// holds a number beyond the double range, a byte above ASCII or an escaped
// surrogate half (the library refuses all of these, the grammar none but
// the invalid UTF-8); an object (or null) is a valid text that starts with
// "{" or is null, and a valid one of plain text that decodes is an object
// exactly when it starts with "{" or is null.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "helpers/json/json_text.h"
#include "helpers/parser.h"
#include "helpers/strings.h"

namespace {

// No byte above ASCII and no \u escape of a surrogate half.
bool PlainText(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
    if (text[i] == '\\' && i + 2 < text.size() && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D')) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string trimmed = helpers::TrimSpace(text);
  const bool valid = helpers::IsValidJSON(text);
  const bool object = helpers::IsValidJSONObject(text);
  // The library takes a NUL byte for the end of its input, and has no
  // verdict on the rest of such a text.
  const bool library = trimmed.find('\0') == std::string::npos && nlohmann::json::accept(trimmed);
  // Numbers beyond the double range are the one thing the generic decoder refuses in a valid text.
  const bool plain = PlainText(text) && helpers::DecodeGenericJSON(trimmed).has_value();
  const bool objectForm = trimmed.starts_with("{") || trimmed == "null";

  if (library) fuzz::Check(valid, "a text the JSON library accepts is valid", text);
  if (valid && plain) fuzz::Check(library, "the JSON library accepts a valid plain text", text);
  if (object) fuzz::Check(valid && objectForm, "an object is a valid text that starts with { or is null", text);
  if (valid && plain) fuzz::Check(object == objectForm, "a valid plain text is an object when it has that form", text);
  return 0;
}
