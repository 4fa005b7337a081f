// Discussions: new discussions, replies and edits of both. The user's JSON
// body goes to the service unchanged and the service's reply is printed
// re-indented, in text and JSON mode alike.

#include "zentrova/discussions.h"

#include <limits>

#include "helpers/json/json_text.h"
#include "helpers/terminal/output.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

namespace {

using nlohmann::json;

helpers::Error memberTypeError(std::string_view key, const char* expected, const json& got) {
  return helpers::Error("cannot decode body: \"" + std::string(key) + "\" must be " + expected + ", not " +
                        got.type_name());
}

// Sends the body and prints the reply.
Result<void> sendAndPrint(const ZTVClient& client, const std::string& method, const std::string& url,
                          const std::string& jsonBody) {
  auto reply = client.makeRequest(method, url, jsonBody);
  if (!reply) return std::unexpected(reply.error());
  return helpers::PrintPrettyJSON(*reply);
}

}  // namespace

helpers::Result<jsonDiscussionEdit> DecodeDiscussionEdit(std::string_view jsonBody) {
  auto value = helpers::DecodeJSON(helpers::ReplaceInvalidJSONText(jsonBody));
  if (!value) return std::unexpected(value.error());
  jsonDiscussionEdit edit;
  if (value->is_null()) return edit;
  if (!value->is_object()) {
    return helpers::Fail("cannot decode body: expected a JSON object, not " + std::string(value->type_name()));
  }
  if (const json* id = helpers::FindMemberCI(*value, "discussionId"); id != nullptr && !id->is_null()) {
    const bool fits = id->is_number_integer() &&
                      (!id->is_number_unsigned() ||
                       id->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    if (!fits) return std::unexpected(memberTypeError("discussionId", "an integer", *id));
    edit.DiscussionID = id->get<int64_t>();
  }
  if (const json* content = helpers::FindMemberCI(*value, "content"); content != nullptr && !content->is_null()) {
    if (!content->is_string()) return std::unexpected(memberTypeError("content", "a string", *content));
    edit.Content = content->get<std::string>();
  }
  if (const json* attachments = helpers::FindMemberCI(*value, "attachments")) edit.Attachments = *attachments;
  return edit;
}

Result<void> ZTVClient::CreateDiscussion(const std::string& spaceID, const std::string& jsonBody) {
  return sendAndPrint(*this, "POST", BaseURL + "/api/v2/cli/spaces/" + PathEscape(spaceID) + "/discussions",
                      jsonBody);
}

Result<void> ZTVClient::CreateReply(const std::string& jsonBody) {
  return sendAndPrint(*this, "POST", BaseURL + "/api/v2/cli/discussions/reply", jsonBody);
}

Result<void> ZTVClient::EditDiscussion(const std::string& jsonBody) {
  // Only the discussion's number is taken from the body (for the address);
  // the body itself is sent as the user wrote it.
  auto edit = DecodeDiscussionEdit(jsonBody);
  if (!edit) return std::unexpected(edit.error());
  return sendAndPrint(*this, "PUT", BaseURL + "/api/v2/cli/discussions/" + std::to_string(edit->DiscussionID),
                      jsonBody);
}

Result<void> ZTVClient::EditReply(const std::string& jsonBody) {
  return sendAndPrint(*this, "PUT", BaseURL + "/api/v2/cli/discussions/reply", jsonBody);
}

}  // namespace zentrova
