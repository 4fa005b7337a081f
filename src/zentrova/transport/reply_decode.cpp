/*
 * Turns a reply body into a JSON value and copies single members of it into typed fields.
 * ParseReply yields the value; each reader then looks up one key in an object of it and either
 * writes the caller's field or returns an error. Kind mismatches are all worded by
 * DecodeTypeError, so their messages share one form.
 */
#include "zentrova/transport/reply_decode.h"

#include <limits>

#include "helpers/json/json_text.h"

namespace zentrova {

using nlohmann::json;

namespace {

const char* KindName(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "number";
    default: return "value";
  }
}

}  // namespace

helpers::Error DecodeTypeError(std::string_view where, const char* expected, const json& got) {
  return helpers::Error("cannot decode reply: \"" + std::string(where) + "\" must be " + expected + ", not " +
                        KindName(got));
}

helpers::Result<json> ParseReply(std::string_view body) {
  // The JSON library keeps a state for every open level: a reply of nothing
  // but opening brackets would take many times its size in memory.
  if (helpers::NestsTooDeep(body)) return helpers::Fail("exceeded max depth");
  // The repair has to come before decoding, since the JSON library rejects a whole document over
  // one invalid UTF-8 byte.
  return helpers::DecodeJSON(helpers::ReplaceInvalidJSONText(body));
}

// For a missing member or null, `out` is left as it was, not cleared: the zero value is the one
// the caller initialised it with.
helpers::Result<void> ReadText(const json& object, std::string_view key, std::string& out) {
  const json* v = helpers::FindMemberCI(object, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return std::unexpected(DecodeTypeError(key, "a string", *v));
  out = v->get<std::string>();
  return {};
}

helpers::Result<void> ReadBool(const json& object, std::string_view key, bool& out) {
  const json* v = helpers::FindMemberCI(object, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_boolean()) return std::unexpected(DecodeTypeError(key, "a boolean", *v));
  out = v->get<bool>();
  return {};
}

helpers::Result<void> ReadInt64(const json& object, std::string_view key, int64_t& out) {
  const json* v = helpers::FindMemberCI(object, key);
  if (v == nullptr || v->is_null()) return {};
  // is_number_integer() is also true for unsigned values, so they are excluded here and
  // range-checked below; the library parses -5 as signed but 5 as unsigned.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
    return {};
  }
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    // 9223372036854775807 passes; 9223372036854775808 is refused, as the cast below would make it
    // negative.
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return helpers::Fail("cannot decode reply: \"" + std::string(key) + "\" is out of the 64-bit integer range");
    }
    out = static_cast<int64_t>(u);
    return {};
  }
  // Fractions and exponents are not integers, whatever their value.
  return std::unexpected(DecodeTypeError(key, "an integer", *v));
}

helpers::Result<void> ReadOptionalText(const json& object, std::string_view key, std::optional<std::string>& out) {
  const json* v = helpers::FindMemberCI(object, key);
  if (v == nullptr || v->is_null()) {
    // Unlike in ReadText, an earlier value is dropped here, so nullopt always stands for absent or
    // null.
    out.reset();
    return {};
  }
  if (!v->is_string()) return std::unexpected(DecodeTypeError(key, "a string", *v));
  out = v->get<std::string>();
  return {};
}

}  // namespace zentrova
