/*
 * Converts listing replies between JSON text and records, in both directions. Incoming text is
 * parsed first, then the listing is decoded, and each element of its file array goes through the
 * single-file decoder; the first failure ends the work and is passed up unchanged. Encoding
 * mirrors this, building ordered objects whose keys appear in the order they are assigned. A null
 * value decodes to a default record instead of an error.
 */
#include "zentrova/records.h"

#include "helpers/json_text.h"
#include "zentrova/reply_decode.h"

namespace zentrova {

using nlohmann::json;

helpers::Result<jsonFileResponse> DecodeFileResponse(const json& value) {
  jsonFileResponse f;
  if (value.is_null()) return f;
  if (!value.is_object()) return std::unexpected(DecodeTypeError("files[]", "an object", value));
  // The braced list runs all the reads before the loop body starts, so with several bad members
  // the error returned is the first in list order.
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
  if (!value.is_object()) return std::unexpected(DecodeTypeError("(reply)", "an object", value));

  if (const json* meta = helpers::FindMemberCI(value, "meta"); meta != nullptr && !meta->is_null()) {
    if (!meta->is_object()) return std::unexpected(DecodeTypeError("meta", "an object", *meta));
    if (auto s = ReadText(*meta, "scope", r.Meta.Scope); !s) return std::unexpected(s.error());
    if (auto s = ReadText(*meta, "path", r.Meta.Path); !s) return std::unexpected(s.error());
  }

  // Files stays unset when the member is absent or null, while an empty array yields a set but
  // empty list. EncodeListingResponse relies on that difference to write null or [] again.
  if (const json* files = helpers::FindMemberCI(value, "files"); files != nullptr && !files->is_null()) {
    if (!files->is_array()) return std::unexpected(DecodeTypeError("files", "an array", *files));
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
  auto value = ParseReply(body);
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
  // A zero count is left out, so a record with Children 0 has no "children" key, while 3 gives
  // "children": 3.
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
