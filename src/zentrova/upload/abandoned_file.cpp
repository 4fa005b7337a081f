/*
 * Cleans up a file that an interrupted upload left open on the service. removeAbandonedFile first
 * asks for the file's state and sends the DELETE only when the answer is "open"; it then prints
 * the outcome and returns nothing, so its caller goes on either way. removeUnnamedLeftovers covers
 * the case without a known ID: it searches by name and folder and hands each matching open file to
 * removeAbandonedFile, which queries the state again before removing.
 */
#include "zentrova/upload/abandoned_file.h"

#include <nlohmann/json.hpp>

#include "helpers/json/json_text.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "zentrova/remove.h"
#include "zentrova/transport/reply_decode.h"

namespace zentrova {

namespace {

using helpers::Sprintf;

}  // namespace

Result<std::string> serviceFileState(const ZTVClient& client, const std::string& uid) {
  FailReply reply =
      client.makeRequestFail("GET", client.BaseURL + "/api/v2/cli/" + PathEscape(uid) + "/describe", {});
  if (reply.error) {
    // A 404 becomes an empty state, not an error. It differs from "open", so removeAbandonedFile
    // returns without a DELETE or a message.
    if (reply.status == 404) return std::string();
    return std::unexpected(*reply.error);
  }
  auto value = ParseReply(reply.body);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return helpers::Fail("the description of " + uid + " is not a record");
  auto state = value->find("state");
  if (state == value->end() || !state->is_string()) return helpers::Fail("the description of " + uid + " has no state");
  return state->get<std::string>();
}

Result<void> removeServiceFile(const ZTVClient& client, const std::string& uid) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["uids"] = std::vector<std::string>{uid};
  FailReply reply =
      client.makeRequestFail("DELETE", client.BaseURL + "/api/v2/cli/nodes", helpers::EncodeJSON(payload));
  if (reply.error) return std::unexpected(*reply.error);
  auto value = ParseReply(reply.body);
  if (!value) return std::unexpected(value.error());
  // The reply must be a non-zero number. A 0, or JSON of another type, counts as a failure even
  // though the request itself succeeded.
  if (!value->is_number() || value->get<double>() == 0) return helpers::Fail("the service removed nothing");
  return {};
}

void removeUnnamedLeftovers(const ZTVClient& client, const std::string& name, const std::string& folderID,
                            const std::string& spaceID, const std::string& path) {
  const jsonRmPayload search{name, folderID, spaceID, "UserFile"};
  FailReply reply = client.makeRequestFail("POST", client.BaseURL + "/api/v2/cli/nodes", EncodeRmPayload(search));
  if (reply.error) return;
  auto entries = ParseFileSearchReply(reply.body);
  if (!entries) return;
  for (const auto& entry : *entries) {
    // The search result is filtered again here, so an entry with another name or state, or one
    // without an ID, is never passed on for removal.
    if (entry.IsFile() && entry.Name == name && entry.State == "open" && !entry.Uid.empty()) {
      removeAbandonedFile(client, entry.Uid, path);
    }
  }
}

std::string removeCommandFor(const std::string& uid) { return "ztv rm " + uid; }

void removeAbandonedFile(const ZTVClient& client, const std::string& uid, const std::string& path) {
  // These copies are for messages only; the requests use the unaltered uid.
  const std::string shownPath = helpers::ReplaceControlCharacters(path);
  const std::string shownUid = helpers::ReplaceControlCharacters(uid);
  auto state = serviceFileState(client, uid);
  if (state && *state != "open") return;  // closed (kept) or gone
  // When the state query failed, no DELETE is sent; its error stands in for the removal's and ends
  // up in the message below.
  Result<void> removed = state ? removeServiceFile(client, uid) : Result<void>(std::unexpected(state.error()));
  if (removed) {
    if (!client.JsonResponse) {
      helpers::Print(Sprintf(">> Removed %s, the unfinished upload of %s left open on the service\n", shownUid.c_str(),
                             shownPath.c_str()));
    }
    return;
  }
  helpers::PrintStderr(Sprintf(">> Could not remove %s, the unfinished upload of %s left open on the service (%s): "
                               "remove it with \"%s\"\n",
                               shownUid.c_str(), shownPath.c_str(),
                               helpers::ReplaceControlCharacters(removed.error().message()).c_str(),
                               removeCommandFor(shownUid).c_str()));
}

}  // namespace zentrova
