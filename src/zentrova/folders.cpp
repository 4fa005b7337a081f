// mkdir: one folder per name, or with parents a chain of nested folders.
#include "zentrova/folders.h"

#include "helpers/batch_outcome.h"

#include "helpers/json/json_text.h"
#include "helpers/pathclean.h"
#include "helpers/platform/platform.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "zentrova/upload/upload_chunks.h"

namespace zentrova {

using helpers::Error;
using helpers::Sprintf;

namespace {

// The reply's "id" (0 when absent or null) and whether "message"."type" is "error".
struct jsonCreateFolderResponse {
  int64_t Id = 0;
  std::string Path;
  std::string MessageType;
};

Result<jsonCreateFolderResponse> decodeCreateFolderResponse(const std::string& body) {
  // The JSON library keeps a state per open level: nesting is bounded first.
  if (helpers::NestsTooDeep(body)) return helpers::Fail("exceeded max depth");
  const Result<nlohmann::json> decoded = helpers::DecodeJSON(body);
  if (!decoded) return std::unexpected(decoded.error());
  const nlohmann::json& value = *decoded;
  if (!value.is_object()) return helpers::Fail("cannot decode the create-folder reply: it is not a JSON object");
  jsonCreateFolderResponse out;
  if (const auto* id = helpers::FindMemberCI(value, "id"); id && !id->is_null()) {
    if (!id->is_number_integer()) return helpers::Fail("cannot decode the create-folder reply: \"id\" is not an integer");
    out.Id = id->get<int64_t>();
  }
  if (const auto* path = helpers::FindMemberCI(value, "path"); path && path->is_string()) {
    out.Path = path->get<std::string>();
  }
  if (const auto* message = helpers::FindMemberCI(value, "message"); message && !message->is_null()) {
    if (!message->is_object()) return helpers::Fail("cannot decode the create-folder reply: \"message\" is not an object");
    if (const auto* type = helpers::FindMemberCI(*message, "type"); type && !type->is_null()) {
      if (!type->is_string()) return helpers::Fail("cannot decode the create-folder reply: \"type\" is not a text");
      out.MessageType = type->get<std::string>();
    }
  }
  return out;
}

void printCreated(const ZTVClient& client, const std::string& name, const std::string& id) {
  if (client.JsonResponse) {
    nlohmann::ordered_json record;
    record["name"] = name;
    record["id"] = std::stoll(id);
    helpers::PrettyPrint(record);
  } else {
    helpers::Print(Sprintf("Created folder %s (id: %s) \n", helpers::ReplaceControlCharacters(name).c_str(),
                           helpers::ReplaceControlCharacters(id).c_str()));
  }
}

}  // namespace

CreatedFolder createNewFolder(ZTVClient& client, const std::string& name, const std::string& parentFolderID,
                              const std::string& spaceID, bool askedBefore) {
  nlohmann::ordered_json payload;
  payload["name"] = name;
  if (!parentFolderID.empty()) payload["parent_folder_id"] = parentFolderID;
  if (!spaceID.empty()) payload["space_id"] = spaceID;

  FailReply reply = client.makeRequestFail("POST", client.BaseURL + "/api/files/create_folder",
                                           helpers::EncodeJSON(payload));
  if (reply.error) return {"", reply.error};
  auto decoded = decodeCreateFolderResponse(reply.body);
  if (!decoded) return {"", decoded.error()};

  CreatedFolder out{std::to_string(decoded->Id), std::nullopt};
  // An attempt whose reply was lost, in this run or in an earlier run of
  // the command that was cut short, may have created the folder; the repeat
  // then finds it. It is this command's own folder, so it is taken as
  // created. Without a lost attempt the folder was there before.
  const bool madeByLostAttempt = (reply.earlierAttemptLost || askedBefore) && decoded->Id != 0;
  if (decoded->MessageType == "error" && !madeByLostAttempt) {
    out.error = Error(Sprintf("unable to create folder: %s - already exists in target location", name.c_str()));
    return out;
  }
  (void)client.SetTags("folder-" + out.id, {"CLI_created"});
  return out;
}

Result<void> ZTVClient::Mkdir(const std::vector<std::string>& dirs, const std::string& folderID,
                              const std::string& spaceID, bool parents) {
  // Each name is made on its own; a failed one is reported and the others
  // go on. With -p an existing folder is no failure.
  helpers::BatchOutcome outcome(JsonResponse);
  if (!parents) {
    for (const auto& name : dirs) {
      if (outcome.stopped()) break;
      CreatedFolder made = createNewFolder(*this, name, folderID, spaceID);
      if (made.error) {
        outcome.Report(*made.error);
        continue;
      }
      printCreated(*this, name, made.id);
    }
    return outcome.result();
  }
  for (const std::string& name : dirs) {
    if (outcome.stopped()) break;
    // Empty components (a leading, doubled or trailing separator) name no
    // folder: the service would refuse an empty name, and a chain going on
    // from a refused one would start again at the top of the area.
    std::vector<std::string> components(1);
    for (char c : name) {
      if (!helpers::IsPathSeparator(c)) {
        components.back() += c;
      } else if (!components.back().empty()) {
        components.emplace_back();
      }
    }
    if (components.back().empty()) components.pop_back();
    std::string parent = folderID;
    for (const auto& component : components) {
      CreatedFolder made = createNewFolder(*this, component, parent, spaceID);
      if (made.error && (made.id.empty() || made.id == "0")) {
        // No folder to go on in: the rest of the chain would land in the
        // wrong place, so the failure is reported and this name ends here.
        outcome.Report(*made.error);
        break;
      }
      // An existing folder is no error here: the next one goes inside it.
      parent = made.id;
      if (!made.error) printCreated(*this, component, made.id);
    }
  }
  return outcome.result();
}

}  // namespace zentrova
