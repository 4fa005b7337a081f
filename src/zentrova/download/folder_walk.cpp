#include "zentrova/download/folder_walk.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "helpers/pathclean.h"
#include "helpers/platform/platform.h"
#include "helpers/platform/platform_files.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "zentrova/download/download.h"
#include "zentrova/download/local_names.h"
#include "zentrova/download/lookup.h"
#include "zentrova/download/same_names.h"

namespace zentrova {

using helpers::Sprintf;

namespace {

// A folder of the walk: where its files go, and how far its listing has
// been gone through.
struct Level {
  int64_t id = 0;
  std::string local;   // its local path, as messages show it
  TreeFolder here;     // its local folder in the download's tree
  size_t depth = 1;
  // Set when its local folder could not be made (a file is in its place):
  // nothing of it can be downloaded, which its listing then counts.
  std::optional<std::string> blocked;
  bool listed = false;
  std::vector<jsonFileResponse> entries;
  size_t next = 0;
  std::vector<jsonFileResponse> files;  // downloaded once its sub-folders are done
};

// Whether the walk goes into the folder `entry`, to be made as `localName`
// in `parent`: the level is then `level`. A folder already walked, a
// symbolic link planted where its local folder goes, or a folder above it
// that can no longer be reached (swapped for a link meanwhile) is reported
// and left out (the first a skip, the others a failure). A file where the
// folder goes is entered as blocked, so that its files are counted.
bool EnterFolder(const jsonFileResponse& entry, const std::string& local, const std::string& localName,
                 const TreeFolder& parent, VisitedFolders& visited, helpers::BatchOutcome& outcome, Level& level) {
  if (!visited.insert(entry.Id).second) {
    outcome.Report(Error(Sprintf("Skipping folder '%s' (id %lld): it was already visited in this download",
                                 helpers::ReplaceControlCharacters(entry.Name).c_str(),
                                 static_cast<long long>(entry.Id)),
                         helpers::ErrorKind::Skip));
    return false;
  }
  if (const std::string why = unholdableNameReason(localName); !why.empty()) {
    outcome.Report(Error(Sprintf("Folder %s cannot be made - the content of '%s' is not downloaded: %s", local.c_str(),
                                 helpers::ReplaceControlCharacters(entry.Name).c_str(), why.c_str())));
    return false;
  }
  // The output folder itself was chosen by the user and may be a link.
  if (auto ready = parent.tree->Ready(); !ready) {
    outcome.Report(Error(ready.error().message(), helpers::ErrorKind::Fatal));
    return false;
  }
  const std::string shownName = helpers::ReplaceControlCharacters(entry.Name);
  auto above = parent.tree->Open(parent.names);
  if (!above) {
    outcome.Report(Error(Sprintf("Folder %s cannot be entered - the content of '%s' is not downloaded: %s",
                                 local.c_str(), shownName.c_str(), above.error().message().c_str())));
    return false;
  }
  auto made = helpers::MakeSubFolder(**above, localName, local);
  if (!made) {
    level.blocked = made.error().message();
  } else if (made->kind == helpers::PathKind::Link) {
    // Its files are not downloaded: a failure, not a skip.
    outcome.Report(Error(Sprintf("Folder %s is a symbolic link - it is not followed and the content of '%s' is "
                                 "not downloaded",
                                 local.c_str(), shownName.c_str())));
    return false;
  } else if (made->kind != helpers::PathKind::Directory) {
    level.blocked = "mkdir " + local + ": " + std::strerror(ENOTDIR);
  }
  level.id = entry.Id;
  level.local = local;
  level.here.tree = parent.tree;
  level.here.names = parent.names;
  level.here.names.push_back(localName);
  return true;
}

}  // namespace

void downloadFolderTree(ZTVClient& client, const jsonFileResponse& entry, const std::string& local,
                        const std::string& localName, const TreeFolder& parent, const WalkSettings& settings,
                        VisitedFolders& visited, helpers::BatchOutcome& outcome) {
  std::vector<Level> levels(1);
  if (!EnterFolder(entry, local, localName, parent, visited, outcome, levels.back())) return;
  while (!levels.empty() && !outcome.stopped()) {
    Level& level = levels.back();
    if (!level.listed) {
      level.listed = true;
      auto found = searchFilesByName(client, "", std::to_string(level.id), settings.spaceID, settings.isPublic);
      if (!found) {
        // Reported; the walk goes on with the folders beside it.
        outcome.Report(found.error());
        levels.pop_back();
        continue;
      }
      if (found->Files) level.entries = std::move(*found->Files);
      if (level.blocked) {
        size_t files = 0;
        for (const auto& e : level.entries) files += e.IsFile() ? 1 : 0;
        outcome.Report(Error(Sprintf("unable to download the %zu files of folder %s - %s", files,
                                     helpers::ReplaceControlCharacters(level.local).c_str(),
                                     level.blocked->c_str())));
        levels.pop_back();
        continue;
      }
    }
    if (level.next < level.entries.size()) {
      const jsonFileResponse& e = level.entries[level.next++];
      if (e.IsFile()) {
        level.files.push_back(e);
        continue;
      }
      if (level.depth >= kMaxWalkDepth) {
        outcome.Report(Error(Sprintf("Folder '%s' (id %lld) is not downloaded: it lies more than %zu levels deep",
                                     helpers::ReplaceControlCharacters(e.Name).c_str(),
                                     static_cast<long long>(e.Id), kMaxWalkDepth)));
        continue;
      }
      const std::string childName = sanitizeFileName(e.Name);
      Level child;
      child.depth = level.depth + 1;
      if (EnterFolder(e, helpers::JoinPath(level.local, childName), childName, level.here, visited, outcome,
                      child)) {
        levels.push_back(std::move(child));  // `level` is not used past this point
      }
      continue;
    }
    // Files bound for one local path: only the newest is downloaded.
    std::vector<std::string> uids;
    for (const auto& file : keepNewestOfEachName(level.files, outcome)) uids.push_back(file.Uid);
    parallelDownload(client, uids, level.local, settings.overwrite, outcome, &level.here);
    levels.pop_back();
  }
}

}  // namespace zentrova
