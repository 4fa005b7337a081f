// Name search and interactive choices.
#include "zentrova/download/lookup.h"

#include "helpers/identifiers.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "helpers/terminal/prompt.h"

namespace zentrova {

std::string searchFilesURL(const std::string& baseURL, const std::string& name, const std::string& folderID,
                           const std::string& spaceID, bool isPublic) {
  QueryParams params;
  if (!spaceID.empty()) params["space_id"] = {spaceID};
  if (!folderID.empty() && folderID != "root") params["folder_id"] = {folderID};
  if (!name.empty()) params["filters[filter]"] = {helpers::TransformToSQLWildcards(name)};
  if (isPublic) params["public_scope"] = {"true"};
  return helpers::Sprintf("%s/api/files/cli?", baseURL.c_str()) + EncodeQuery(params);
}

bool isUsableFile(const jsonFileResponse& entry) { return entry.IsFile() && helpers::IsFileUid(entry.Uid); }

Result<jsonListingResponse> searchFilesByName(const ZTVClient& client, const std::string& name,
                                              const std::string& folderID, const std::string& spaceID,
                                              bool isPublic) {
  FailReply reply = client.makeRequestFail("GET", searchFilesURL(client.BaseURL, name, folderID, spaceID, isPublic), {});
  if (reply.error) return std::unexpected(*reply.error);
  auto found = ParseListingResponse(reply.body);
  if (!found || !found->Files) return found;
  // Folders stay (they are entered by their numeric id); files are matched
  // and downloaded by UID, so one without a usable UID is left out.
  std::erase_if(*found->Files, [](const jsonFileResponse& e) { return e.IsFile() && !isUsableFile(e); });
  return found;
}

std::string fileOptionText(const jsonFileResponse& file) {
  return "created " + file.CreatedAt + " - " + helpers::HumanReadableSize(file.Size) + " - " + file.Name + " (" +
         file.Uid + ")";
}

namespace {

// A prompt that fails stops the whole command, as a user's interrupt
// should; no caller continues with a half-made choice.
Result<helpers::Selection> SelectOrStop(const std::string& label, const std::vector<std::string>& items) {
  auto chosen = helpers::Select(label, items);
  if (!chosen) {
    return std::unexpected(Error(helpers::Sprintf("Prompt failed %s\n", chosen.error().message().c_str()),
                                 helpers::ErrorKind::Fatal));
  }
  return chosen;
}

}  // namespace

Result<std::string> pickFile(const std::vector<jsonFileResponse>& entries, const std::string& label) {
  std::vector<std::string> options;
  std::vector<std::string> uids;
  for (const auto& entry : entries) {
    if (!entry.IsFile()) continue;
    options.push_back(fileOptionText(entry));
    uids.push_back(entry.Uid);
  }
  if (uids.empty()) return "";
  auto chosen = SelectOrStop(label, options);
  if (!chosen) return std::unexpected(chosen.error());
  return uids[chosen->index];
}

Result<bool> yesNo(const std::string& label) {
  auto chosen = SelectOrStop(label + " [Yes/No]", {"Yes", "No"});
  if (!chosen) return std::unexpected(chosen.error());
  return chosen->item == "Yes";
}

}  // namespace zentrova
