#pragma once
// `rm` and `rmdir`: the node search and the removal request of
// "/api/v2/cli/nodes", and their records. Rm, Rmdir, RemoveFile and
// RemoveDir are ZTVClient operations (remove.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "helpers/error.h"
#include "zentrova/listing_records.h"

namespace zentrova {

// The body of a node search. `Arg` is always sent; the others only when not empty.
struct jsonRmPayload {
  std::string Arg;       // "arg": a name pattern (files) or a folder id (folders)
  std::string FolderID;  // "folderId"
  std::string SpaceID;   // "spaceId"
  std::string Type;      // "type": "UserFile" or "Folder"
};
std::string EncodeRmPayload(const jsonRmPayload& payload);

// One entry of the folder search reply; its time and size keys are spelled
// "createdAt" and "fileSize", unlike the file search's.
struct jsonFindNodesResponse {
  int64_t Id = 0;
  std::string Uid;
  std::string Name;
  std::string Type;
  std::string CreatedAt;
  int64_t Size = 0;
  int64_t Children = 0;
};

// The file search reply: a list of listing entries (null: none).
helpers::Result<std::vector<jsonFileResponse>> ParseFileSearchReply(std::string_view body);
// The folder search reply (null: none).
helpers::Result<std::vector<jsonFindNodesResponse>> ParseFolderSearchReply(std::string_view body);
// The removal reply is one number; true when it is not 0 (the removal was
// done). Null counts as 0; anything else but a number is a decoding error.
helpers::Result<bool> ParseRemovalReply(std::string_view body);

}  // namespace zentrova
