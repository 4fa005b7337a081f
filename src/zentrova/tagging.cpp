// Tags and properties of entities. SetTags is also called by uploads and
// folder creation, possibly from several workers at once: it only reads the
// client's fields and keeps no state of its own.

#include "zentrova/tagging.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "helpers/json/json_text.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

namespace {

constexpr std::string_view kFolderPrefix = "folder-";

}  // namespace

helpers::Result<std::string> tagRequestBody(const std::string& entityID, const std::vector<std::string>& tags) {
  if (entityID.empty()) return helpers::Fail("entityID cannot be empty");

  std::string joined;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) joined += ',';
    joined += tags[i];
  }

  // Keys in ascending order: "taggable_folder_id" / "taggable_uid", then "tags".
  std::string body = "{";
  if (helpers::StartsWith(entityID, kFolderPrefix)) {
    const std::string folderID = entityID.substr(kFolderPrefix.size());
    if (folderID.empty()) return helpers::Fail("invalid folder ID format");
    body += "\"taggable_folder_id\":" + helpers::QuoteJSON(folderID);
  } else {
    body += "\"taggable_uid\":" + helpers::QuoteJSON(entityID);
  }
  body += ",\"tags\":" + helpers::QuoteJSON(joined) + "}";
  return body;
}

helpers::Result<std::string> propertiesRequestBody(const std::string& entityID, std::string_view propertiesJSON) {
  // The user's own text: nested as deep as the user chose.
  if (auto value = helpers::DecodeJSON(propertiesJSON, SIZE_MAX); !value) {
    return helpers::Fail("invalid JSON provided: " + value.error().message());
  }
  // The value goes out as the user wrote it, compacted. The decoder above
  // sets no limit on nesting, so neither does the compaction; it refuses a
  // text the decoder lets through only for a leading byte order mark, which
  // would otherwise land inside the request body.
  auto properties = helpers::ReindentJSON(propertiesJSON, {.indent = -1, .escapeHTML = true, .maxDepth = SIZE_MAX});
  if (!properties) return helpers::Fail("invalid JSON provided: " + properties.error().message());
  // Keys in ascending order: "properties", then "targetId".
  return "{\"properties\":" + *properties + ",\"targetId\":" + helpers::QuoteJSON(entityID) + "}";
}

Result<void> ZTVClient::SetTags(const std::string& entityID, const std::vector<std::string>& tags) {
  auto body = tagRequestBody(entityID, tags);
  if (!body) return std::unexpected(body.error());
  FailReply reply = makeRequestFail("POST", BaseURL + "/api/set_tags", *body);
  if (reply.error) return std::unexpected(*reply.error);
  return {};
}

Result<void> ZTVClient::SetProperties(const std::string& entityID, const std::string& propertiesJSON) {
  auto body = propertiesRequestBody(entityID, propertiesJSON);
  if (!body) return std::unexpected(body.error());
  if (auto r = makeRequest("POST", BaseURL + "/api/v2/cli/properties", *body); !r) {
    return std::unexpected(r.error());
  }
  helpers::PrintResult("Properties successfully set", JsonResponse);
  return {};
}

}  // namespace zentrova
