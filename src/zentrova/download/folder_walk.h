#pragma once
// The walk of a recursive download through a folder and all its
// sub-folders: folder by folder, each folder's sub-folders finished before
// its own files, with no call of its own per level, so the depth of a tree
// costs no stack.

#include <cstdint>
#include <set>
#include <string>

#include "helpers/batch_outcome.h"
#include "zentrova/download/local_file.h"
#include "zentrova/listing_records.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

// The ids of the folders a recursive walk has entered: a folder met again
// (one that contains itself, or any loop of folders) is walked only once.
using VisitedFolders = std::set<int64_t>;

// No real tree is this deep; a service that hands out a new folder at every
// level must not keep a download going for ever. The folder a walk starts
// from is its first level.
inline constexpr size_t kMaxWalkDepth = 1000;

// Where a walk downloads to and how.
struct WalkSettings {
  std::string spaceID;
  bool isPublic = false;
  std::string overwrite;
};

// Downloads the folder `entry` whole into the local folder `local`, made by
// the name `localName` in the folder `parent` of the download's tree. Every
// failure is reported in `outcome` and the walk goes on with the others: a
// folder already walked (a skip), a symbolic link or a file where a local
// folder goes, a folder that can no longer be reached, a listing that
// fails, and the folders more than kMaxWalkDepth levels deep.
void downloadFolderTree(ZTVClient& client, const jsonFileResponse& entry, const std::string& local,
                        const std::string& localName, const TreeFolder& parent, const WalkSettings& settings,
                        VisitedFolders& visited, helpers::BatchOutcome& outcome);

}  // namespace zentrova
