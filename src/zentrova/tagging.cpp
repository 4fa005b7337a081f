// Tags and properties of entities. SetTags is also called by uploads and
// folder creation, possibly from several workers at once: it only reads the
// client's fields and keeps no state of its own.

#include "zentrova/tagging.h"

#include <nlohmann/json.hpp>

#include "helpers/output.h"
#include "helpers/strings.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

namespace {

constexpr std::string_view kFolderPrefix = "folder-";

std::string decoderText(const std::exception& e) {
  std::string text = e.what();
  if (!text.empty() && text.front() == '[') {
    if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

}  // namespace

std::string compactJSON(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  bool inString = false;
  for (size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (!inString) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c == '"') inString = true;
      out += c;
      continue;
    }
    switch (c) {
      case '\\':
        out += c;
        if (i + 1 < in.size()) out += in[++i];
        break;
      case '"':
        inString = false;
        out += c;
        break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c == '\xe2' && i + 2 < in.size() && in[i + 1] == '\x80' && (in[i + 2] == '\xa8' || in[i + 2] == '\xa9')) {
          out += in[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += c;
        }
    }
  }
  return out;
}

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
  try {
    [[maybe_unused]] auto value = nlohmann::json::parse(propertiesJSON);
  } catch (const nlohmann::json::exception& e) {
    return helpers::Fail("invalid JSON provided: " + decoderText(e));
  }
  // Keys in ascending order: "properties", then "targetId".
  return "{\"properties\":" + compactJSON(propertiesJSON) + ",\"targetId\":" + helpers::QuoteJSON(entityID) + "}";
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
