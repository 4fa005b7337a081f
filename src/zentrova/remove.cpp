// rm and rmdir: files by UID or name (wildcards allowed), empty folders by id.

#include "zentrova/remove.h"

#include "helpers/batch_outcome.h"
#include "helpers/identifiers.h"
#include "helpers/json/json_text.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "zentrova/download/lookup.h"
#include "zentrova/transport/reply_decode.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

using helpers::Sprintf;
using nlohmann::json;

namespace {

// Turns one reply entry into a record. A null entry yields the defaults, so its Id is 0, which
// Rmdir can't match because it accepts ids from 1 up.
helpers::Result<jsonFindNodesResponse> decodeFindNodesResponse(const json& value) {
  jsonFindNodesResponse n;
  if (value.is_null()) return n;
  if (!value.is_object()) return std::unexpected(DecodeTypeError("[]", "an object", value));
  // All seven reads run, in the order listed, before the loop looks at any result; with several
  // bad fields, the earliest in the list supplies the error.
  for (auto r : {ReadInt64(value, "id", n.Id), ReadText(value, "uid", n.Uid), ReadText(value, "name", n.Name),
                 ReadText(value, "type", n.Type), ReadText(value, "createdAt", n.CreatedAt),
                 ReadInt64(value, "fileSize", n.Size), ReadInt64(value, "children", n.Children)}) {
    if (!r) return std::unexpected(r.error());
  }
  return n;
}

// Shared by both searches: the body is parsed as JSON, then `decode` is applied to each list
// element. A failure at either step is passed on unchanged.
template <class T, class Decode>
helpers::Result<std::vector<T>> parseSearchReply(std::string_view body, Decode decode) {
  auto value = ParseReply(body);
  if (!value) return std::unexpected(value.error());
  auto list = DecodeList<T>(*value, "(reply)", decode);
  if (!list) return std::unexpected(list.error());
  // An absent list becomes an empty vector, so callers can loop without a separate null case.
  return list->value_or(std::vector<T>{});
}

// Searches and removals share this address; only the method differs, POST to search and DELETE to
// remove.
std::string nodesURL(const ZTVClient& client) { return client.BaseURL + "/api/v2/cli/nodes"; }

}  // namespace

// The ordered object keeps the keys in the order they are set here. Rmdir leaves folder and space
// empty, so for id 12 the body holds just "arg":"12" and "type":"Folder".
std::string EncodeRmPayload(const jsonRmPayload& payload) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["arg"] = payload.Arg;
  if (!payload.FolderID.empty()) o["folderId"] = payload.FolderID;
  if (!payload.SpaceID.empty()) o["spaceId"] = payload.SpaceID;
  if (!payload.Type.empty()) o["type"] = payload.Type;
  return helpers::EncodeJSON(o);
}

helpers::Result<std::vector<jsonFileResponse>> ParseFileSearchReply(std::string_view body) {
  return parseSearchReply<jsonFileResponse>(body, DecodeFileResponse);
}

helpers::Result<std::vector<jsonFindNodesResponse>> ParseFolderSearchReply(std::string_view body) {
  return parseSearchReply<jsonFindNodesResponse>(body, decodeFindNodesResponse);
}

helpers::Result<bool> ParseRemovalReply(std::string_view body) {
  auto value = ParseReply(body);
  if (!value) return std::unexpected(value.error());
  if (value->is_null()) return false;
  if (!value->is_number()) return std::unexpected(DecodeTypeError("(reply)", "a number", *value));
  // Compared as a double so that integers and fractions are both accepted: 3 and 0.5 give true, 0
  // and 0.0 give false.
  return value->get<double>() != 0;
}

// Sends all UIDs in one DELETE. The reply is a single number for the whole batch, so a zero fails
// them together and no "Removed" line is printed.
Result<void> ZTVClient::RemoveFile(const std::vector<std::string>& uids) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["uids"] = uids;
  auto body = makeRequestWithHeaders("DELETE", nodesURL(*this), nullptr, helpers::EncodeJSON(payload));
  if (!body) return std::unexpected(body.error());
  auto removed = ParseRemovalReply(*body);
  if (!removed) return std::unexpected(removed.error());
  if (!*removed) {
    std::string list;
    // The separator goes before every UID but the first: "a" and "b" are shown as [a b].
    for (const auto& uid : uids) list += (list.empty() ? "" : " ") + uid;
    return helpers::Fail("File(s) [" + list + "] not found or inaccessible");
  }
  for (const auto& uid : uids) {
    if (JsonResponse) {
      nlohmann::ordered_json record;
      record["uid"] = uid;
      helpers::PrettyPrint(record);
    } else {
      helpers::Print("Removed " + helpers::ReplaceControlCharacters(uid) + " \n");
    }
  }
  return {};
}

// Doesn't look at the folder's contents: Rmdir checks that it is empty before calling this.
Result<void> ZTVClient::RemoveDir(const std::string& id) {
  const auto folderId = helpers::ParseDecimalInt(id);
  if (!folderId) return helpers::Fail("Invalid folder id: " + id + " - expected an integer");
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  // The id travels as a JSON number in a one-element list: "7" becomes {"ids":[7]}.
  payload["ids"] = std::vector<int64_t>{*folderId};
  auto body = makeRequestWithHeaders("DELETE", nodesURL(*this), nullptr, helpers::EncodeJSON(payload));
  if (!body) return std::unexpected(body.error());
  auto removed = ParseRemovalReply(*body);
  if (!removed) return std::unexpected(removed.error());
  if (!*removed) {
    return helpers::Fail(Sprintf("Folder with id: %lld not found or inaccessible", static_cast<long long>(*folderId)));
  }
  if (JsonResponse) {
    nlohmann::ordered_json record;
    record["id"] = *folderId;
    helpers::PrettyPrint(record);
  } else {
    helpers::Print("Removed dir (id: " + id + ") \n");
  }
  return {};
}

Result<void> ZTVClient::Rm(const std::vector<std::string>& args, const std::string& folderID,
                           const std::string& spaceID) {
  // Each argument is removed on its own; a failed one is reported and the
  // others go on. "No" at the confirmation is no failure.
  helpers::BatchOutcome outcome(JsonResponse);
  for (const auto& arg : args) {
    // Asked before each argument, so once the batch is stopped the remaining ones are left
    // untouched.
    if (outcome.stopped()) break;
    // A UID names its file directly, so no search is made, and the folder and space limits don't
    // apply to it.
    if (helpers::IsFileUid(arg)) {
      outcome.Report(RemoveFile({arg}));
      continue;
    }

    // Only the search gets the translated pattern; the wildcard test and the question below use
    // the argument as typed.
    const jsonRmPayload payload{helpers::TransformToSQLWildcards(arg), folderID, spaceID, "UserFile"};
    // A search that fails or cannot be read ends the command: its error is the result.
    auto body = makeRequestWithHeaders("POST", nodesURL(*this), nullptr, EncodeRmPayload(payload));
    if (!body) return std::unexpected(body.error());
    auto entries = ParseFileSearchReply(*body);
    if (!entries) return std::unexpected(entries.error());

    // Only files are removed here: a folder in the reply must never have its
    // UID put into the removal body, nor be offered or counted; nor a file
    // whose UID is empty or no file UID.
    std::vector<jsonFileResponse> files;
    for (auto& entry : *entries) {
      if (isUsableFile(entry)) files.push_back(std::move(entry));
    }

    // Counted after the filter: two files and a folder matching "a*" ask about 2 files. A wildcard
    // that matches a single file skips the question.
    if (files.size() > 1 && helpers::ContainsWildcard(arg)) {
      const std::string label = Sprintf("%zu files match the given arg \"%s\", are you sure you want to continue?",
                                        files.size(), arg.c_str());
      auto confirmed = yesNo(label);
      if (!confirmed) {
        outcome.Report(confirmed.error());
      } else if (*confirmed) {
        std::vector<std::string> uids;
        for (const auto& f : files) uids.push_back(f.Uid);
        // The confirmed files go out as one request and so count as one outcome.
        outcome.Report(RemoveFile(uids));
      } else if (JsonResponse) {
        helpers::PrintResult("delete aborted", true);
      } else {
        helpers::Print(">> Delete aborted\n");
      }
    } else if (files.size() > 1) {
      auto uid = pickFile(files, "Multiple files found matching the given name, select which to delete");
      // The name has no wildcard here, so only the picked file is removed; a failed pick becomes
      // this argument's failure.
      outcome.Report(uid ? RemoveFile({*uid}) : Result<void>(std::unexpected(uid.error())));
    } else if (files.size() == 1) {
      outcome.Report(RemoveFile({files[0].Uid}));
    } else {
      // Also reached when the search found entries but the filter kept none of them.
      outcome.Report(Error("Target file not found or inaccessible"));
    }
  }
  return outcome.result();
}

Result<void> ZTVClient::Rmdir(const std::vector<std::string>& args) {
  // Each id is removed on its own; a failed one is reported and the others go on.
  helpers::BatchOutcome outcome(JsonResponse);
  for (const auto& arg : args) {
    if (outcome.stopped()) break;
    const auto folderId = helpers::ParseDecimalInt(arg);
    // Ids below 1 are refused before any request, which also keeps an entry with the default Id 0
    // from matching.
    if (!folderId || *folderId < 1) {
      outcome.Report(Error("Invalid folder id: " + arg + " - expected an integer"));
      continue;
    }

    const jsonRmPayload payload{arg, "", "", "Folder"};
    auto body = makeRequestWithHeaders("POST", nodesURL(*this), nullptr, EncodeRmPayload(payload));
    // Unlike in Rm, a failed search request costs only this id, and the loop goes on.
    if (!body) {
      outcome.Report(body.error());
      continue;
    }
    // A reply that cannot be read ends the command: its error is the result.
    auto entries = ParseFolderSearchReply(*body);
    if (!entries) return std::unexpected(entries.error());

    // The emptiness check looks at the folder that was asked for, whatever
    // else the reply holds (nor in which order).
    const jsonFindNodesResponse* folder = nullptr;
    for (const auto& entry : *entries) {
      // Compared as numbers: for id 12, a reply listing 8 and then 12 selects the second entry.
      // The pointer stays valid because `entries` isn't changed afterwards.
      if (entry.Id == *folderId) {
        folder = &entry;
        break;
      }
    }
    if (folder == nullptr) {
      outcome.Report(Error("Target folder not found or inaccessible"));
    } else if (folder->Children != 0) {
      outcome.Report(Error("Unable to remove non-empty folder"));
    } else {
      outcome.Report(RemoveDir(arg));
    }
  }
  return outcome.result();
}

}  // namespace zentrova
