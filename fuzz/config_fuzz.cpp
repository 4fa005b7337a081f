// The reader of the configuration file. Input: the file's text.
//
// Properties: a text the reader accepts is one JSON object; the record it
// reads is written (EncodeConfig) as a text that reads back to the same
// record; the space number of a scope is there exactly when the scope is
// "space-" and digits.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "helpers/config.h"
#include "helpers/parser.h"

namespace {

bool SpaceScope(std::string_view scope) {
  constexpr std::string_view prefix = "space-";
  if (!scope.starts_with(prefix) || scope.size() == prefix.size()) return false;
  for (char c : scope.substr(prefix.size())) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void CheckSpaceNumber(std::string_view scope) {
  const std::string number = helpers::SpaceNumber(scope);
  fuzz::Check(SpaceScope(scope) ? "space-" + number == scope : number.empty(),
              "the space number is the digits of a space-N scope, else empty", scope);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckSpaceNumber(text);
  const auto record = helpers::DecodeConfig(text);
  if (!record) {
    fuzz::Check(!record.error().message().empty(), "a refused configuration has a message");
    return 0;
  }
  fuzz::Check(helpers::IsValidJSONObject(text), "an accepted configuration is a JSON object", text);
  const std::string written = helpers::EncodeConfig(*record);
  const auto back = helpers::DecodeConfig(written);
  fuzz::Check(back.has_value() && back->Key == record->Key && back->Server == record->Server &&
                  back->Scope == record->Scope,
              "a written configuration reads back to the same record", written);
  CheckSpaceNumber(record->Scope);
  return 0;
}
