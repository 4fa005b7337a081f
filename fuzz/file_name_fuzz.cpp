// Local names of what the service hands out: sanitizeFileName and the name
// taken from a signed address (localNameFromUrl). Input: the name, or the
// address.
//
// Properties: a local name is never empty, "." or "..", holds no path
// separator and none of < > : " | ? *, no control character (C0, DEL, C1)
// and no bidirectional control (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069); sanitizing a local name again changes nothing.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "helpers/utf8.h"
#include "zentrova/download/local_names.h"

namespace {

bool Forbidden(char32_t r) {
  if (r < 0x20 || (r >= 0x7F && r <= 0x9F)) return true;
  if (r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069)) {
    return true;
  }
  return std::u32string_view(U"<>:\"/\\|?*").find(r) != std::u32string_view::npos;
}

void CheckLocalName(const std::string& name, std::string_view from) {
  fuzz::Check(!name.empty() && name != "." && name != "..", "a local name never names the folder or its parent",
              from);
  for (size_t i = 0; i < name.size();) {
    const auto d = helpers::utf8::DecodeRune(std::string_view(name).substr(i));
    const bool invalidByte = d.rune == helpers::utf8::kRuneError && d.size == 1;
    fuzz::Check(invalidByte || !Forbidden(d.rune),
                "a local name holds no separator, reserved, control or bidirectional character", from);
    i += d.size;
  }
  fuzz::Check(zentrova::sanitizeFileName(name) == name, "a local name is left as it is", from);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckLocalName(zentrova::sanitizeFileName(text), text);
  CheckLocalName(zentrova::localNameFromUrl(text), text);
  return 0;
}
