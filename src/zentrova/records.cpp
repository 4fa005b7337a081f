#include "zentrova/records.h"

#include <limits>
#include <string_view>

#include "helpers/json_text.h"

namespace zentrova {

namespace {

using nlohmann::json;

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

helpers::Error TypeError(std::string_view where, const char* expected, const json& got) {
  return helpers::Error("cannot decode reply: \"" + std::string(where) + "\" must be " + expected + ", not " +
                        KindName(got));
}

// Each reader leaves the target unchanged for a missing member or null, as a
// zero value; a member of another kind is a decoding error.
helpers::Result<void> ReadText(const json& object, std::string_view key, std::string& out) {
  const json* v = helpers::FindMemberCI(object, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_string()) return std::unexpected(TypeError(key, "a string", *v));
  out = v->get<std::string>();
  return {};
}

helpers::Result<void> ReadBool(const json& object, std::string_view key, bool& out) {
  const json* v = helpers::FindMemberCI(object, key);
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_boolean()) return std::unexpected(TypeError(key, "a boolean", *v));
  out = v->get<bool>();
  return {};
}

helpers::Result<void> ReadInt64(const json& object, std::string_view key, int64_t& out) {
  const json* v = helpers::FindMemberCI(object, key);
  if (v == nullptr || v->is_null()) return {};
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    out = v->get<int64_t>();
    return {};
  }
  if (v->is_number_unsigned()) {
    const auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return helpers::Fail("cannot decode reply: \"" + std::string(key) + "\" is out of the 64-bit integer range");
    }
    out = static_cast<int64_t>(u);
    return {};
  }
  // Fractions and exponents are not integers, whatever their value.
  return std::unexpected(TypeError(key, "an integer", *v));
}

}  // namespace

helpers::Result<jsonFileResponse> DecodeFileResponse(const json& value) {
  jsonFileResponse f;
  if (value.is_null()) return f;
  if (!value.is_object()) return std::unexpected(TypeError("files[]", "an object", value));
  for (auto r : {ReadInt64(value, "id", f.Id), ReadText(value, "uid", f.Uid), ReadText(value, "name", f.Name),
                 ReadText(value, "type", f.Type), ReadBool(value, "locked", f.Locked),
                 ReadText(value, "state", f.State), ReadText(value, "added_by", f.AddedBy),
                 ReadText(value, "created_at", f.CreatedAt), ReadInt64(value, "file_size", f.Size),
                 ReadInt64(value, "children", f.Children)}) {
    if (!r) return std::unexpected(r.error());
  }
  return f;
}

helpers::Result<jsonListingResponse> DecodeListingResponse(const json& value) {
  jsonListingResponse r;
  if (value.is_null()) return r;
  if (!value.is_object()) return std::unexpected(TypeError("(reply)", "an object", value));

  if (const json* meta = helpers::FindMemberCI(value, "meta"); meta != nullptr && !meta->is_null()) {
    if (!meta->is_object()) return std::unexpected(TypeError("meta", "an object", *meta));
    if (auto s = ReadText(*meta, "scope", r.Meta.Scope); !s) return std::unexpected(s.error());
    if (auto s = ReadText(*meta, "path", r.Meta.Path); !s) return std::unexpected(s.error());
  }

  if (const json* files = helpers::FindMemberCI(value, "files"); files != nullptr && !files->is_null()) {
    if (!files->is_array()) return std::unexpected(TypeError("files", "an array", *files));
    std::vector<jsonFileResponse> list;
    list.reserve(files->size());
    for (const auto& entry : *files) {
      auto f = DecodeFileResponse(entry);
      if (!f) return std::unexpected(f.error());
      list.push_back(std::move(*f));
    }
    r.Files = std::move(list);
  }
  return r;
}

helpers::Result<jsonListingResponse> ParseListingResponse(std::string_view body) {
  const helpers::Result<json> value = helpers::DecodeJSON(helpers::ReplaceInvalidJSONText(body));
  if (!value) return std::unexpected(value.error());
  return DecodeListingResponse(*value);
}

nlohmann::ordered_json EncodeFileResponse(const jsonFileResponse& f) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["id"] = f.Id;
  o["uid"] = f.Uid;
  o["name"] = f.Name;
  o["type"] = f.Type;
  o["locked"] = f.Locked;
  o["state"] = f.State;
  o["added_by"] = f.AddedBy;
  o["created_at"] = f.CreatedAt;
  o["file_size"] = f.Size;
  if (f.Children != 0) o["children"] = f.Children;
  return o;
}

nlohmann::ordered_json EncodeListingResponse(const jsonListingResponse& r) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  nlohmann::ordered_json meta = nlohmann::ordered_json::object();
  meta["scope"] = r.Meta.Scope;
  meta["path"] = r.Meta.Path;
  o["meta"] = std::move(meta);
  if (r.Files) {
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const auto& f : *r.Files) files.push_back(EncodeFileResponse(f));
    o["files"] = std::move(files);
  } else {
    o["files"] = nullptr;
  }
  return o;
}

}  // namespace zentrova
