#pragma once
// Decoding of the service's JSON replies into records. Every record follows
// the same rules: member names are matched without regard to letter case,
// unknown members are ignored, a missing member or null leaves the field at
// its zero value, and a member of another JSON kind is a decoding error.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "helpers/error.h"

namespace zentrova {

// Parses a reply body. Invalid UTF-8 and unpaired surrogate escapes inside
// strings become U+FFFD, so one badly encoded name does not make a whole
// listing unreadable; nesting deeper than the re-indenter takes fails with
// "exceeded max depth"; any other fault gives the JSON reader's message.
helpers::Result<nlohmann::json> ParseReply(std::string_view body);

// The error of a member (or element, or the whole reply) of the wrong kind:
// "cannot decode reply: "<where>" must be <expected>, not <kind>".
helpers::Error DecodeTypeError(std::string_view where, const char* expected, const nlohmann::json& got);

// Readers of one member of `object`, by the rules above.
helpers::Result<void> ReadText(const nlohmann::json& object, std::string_view key, std::string& out);
// A text that may be absent: null or a missing member give nullopt.
helpers::Result<void> ReadOptionalText(const nlohmann::json& object, std::string_view key,
                                       std::optional<std::string>& out);
helpers::Result<void> ReadBool(const nlohmann::json& object, std::string_view key, bool& out);
// An integer within the signed 64-bit range; fractions and exponents are not integers.
helpers::Result<void> ReadInt64(const nlohmann::json& object, std::string_view key, int64_t& out);

// A reply that must be a list of records, each decoded by `decode` (which
// receives an element, null included). The literal null gives nullopt.
template <class T, class Decode>
helpers::Result<std::optional<std::vector<T>>> DecodeList(const nlohmann::json& value, std::string_view what,
                                                          Decode decode) {
  if (value.is_null()) return std::optional<std::vector<T>>();
  if (!value.is_array()) return std::unexpected(DecodeTypeError(what, "an array", value));
  std::vector<T> list;
  list.reserve(value.size());
  for (const auto& element : value) {
    helpers::Result<T> record = decode(element);
    if (!record) return std::unexpected(record.error());
    list.push_back(std::move(*record));
  }
  return std::optional<std::vector<T>>(std::move(list));
}

}  // namespace zentrova
