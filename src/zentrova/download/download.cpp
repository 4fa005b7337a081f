// The download command: names resolved to files, the single-file way with
// its question and progress line, the parallel batches, and recursion into
// sub-folders.
#include "zentrova/download/download.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "helpers/batch_outcome.h"
#include "helpers/identifiers.h"
#include "helpers/json/json_text.h"
#include "helpers/pathclean.h"
#include "helpers/platform/platform.h"
#include "helpers/platform/platform_files.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "helpers/workers.h"
#include "zentrova/download/file_fetch.h"
#include "zentrova/download/local_file.h"
#include "zentrova/download/local_names.h"
#include "zentrova/download/lookup.h"
#include "zentrova/download/stream_to_disk.h"

namespace zentrova {

using helpers::Fail;
using helpers::Sprintf;

namespace {

constexpr size_t kMaxBatchesAtOnce = 5;

}  // namespace

size_t downloadBatchSize(size_t count) {
  if (count < 5) return 1;
  if (count < 10) return 2;
  if (count < 20) return 4;
  if (count < 35) return 7;
  if (count < 50) return 10;
  if (count < 100) return 20;
  return 25;
}

std::vector<std::vector<std::string>> downloadBatches(const std::vector<std::string>& uids) {
  std::vector<std::vector<std::string>> batches;
  size_t size = downloadBatchSize(uids.size());
  for (size_t i = 0; i < uids.size(); i += size) {
    size_t end = std::min(uids.size(), i + size);
    batches.emplace_back(uids.begin() + static_cast<std::ptrdiff_t>(i), uids.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return batches;
}

Result<void> DownloadDirectly(const ZTVClient& client, const std::string& url, const std::string& outputPath,
                              const std::string& overwrite, helpers::ProgressBlock* block, int64_t size,
                              const std::shared_ptr<const helpers::FolderHandle>& folder) {
  std::string name = localNameFromUrl(url);
  std::string target;
  if (folder && !outputPath.empty()) {
    target = helpers::JoinPath(outputPath, name);
  } else if (!outputPath.empty()) {
    target = isDirectory(outputPath) ? helpers::JoinPath(outputPath, name) : helpers::CleanPath(outputPath);
  } else {
    auto cwd = currentDir();
    if (!cwd) {
      if (block) block->Skip(true);
      return std::unexpected(cwd.error());
    }
    target = helpers::JoinPath(*cwd, name);
  }
  // A name of the service's (not the user's own output path) that no file
  // can have here.
  if (const std::string why = unholdableNameReason(name); !why.empty() && helpers::PathBase(target) == name) {
    // Refused for this file alone: never written to a device, never saved
    // under a name cut short.
    if (block) block->Skip(true);
    helpers::PrintError(Error(Sprintf("Download of %s failed - %s.\n", name.c_str(), why.c_str())),
                        client.JsonResponse);
    return helpers::Reported("download of " + name + " failed");
  }
  const bool replace = overwrite == "true";
  // In a download's tree the name is looked at in its folder, held open.
  const TreeFile inTree{folder, name};
  const bool exists = folder ? [&] {
    auto info = helpers::LinkInfoAt(*folder, name, target);
    return info && info->kind != helpers::PathKind::Missing;
  }()
                             : targetExists(target);
  if (!replace && exists) {
    if (block) block->Skip();
    helpers::PrintError(Error(alreadyExistsText(target)), client.JsonResponse);  // a skip
    return {};
  }
  helpers::ProgressBlock::File line = block ? block->Begin(name, size) : helpers::ProgressBlock::File();
  auto saved = DownloadFromUrl(client, url, target, 0, false, replace, [&line](int64_t bytes) { line.Add(bytes); },
                               folder ? &inTree : nullptr);
  line.Done(!saved && !saved.error().isSkip());
  if (!saved && saved.error().isSkip()) {
    // The target appeared while the bytes arrived (another batch saved a
    // file of the same name, say): kept, and reported as an existing one.
    helpers::PrintError(saved.error(), client.JsonResponse);
    return {};
  }
  if (!saved) {
    helpers::PrintError(Error(Sprintf("Download of %s failed - %s.\n", name.c_str(), saved.error().message().c_str())),
                        client.JsonResponse);
    return helpers::Reported("download of " + name + " failed");
  }
  if (client.JsonResponse) {
    nlohmann::ordered_json record;
    record["file_name"] = name;
    record["path"] = target;
    helpers::PrettyPrint(record);
  } else {
    helpers::Print(Sprintf("Downloaded %s to %s\n", name.c_str(), helpers::ReplaceControlCharacters(target).c_str()));
  }
  return {};
}

void downloadByChunks(const ZTVClient& client, const std::vector<std::string>& batch, const std::string& outputPath,
                      const std::string& overwrite, helpers::BatchOutcome& outcome, helpers::ProgressBlock* block,
                      const std::shared_ptr<const helpers::FolderHandle>& folder) {
  std::string joined;
  for (const auto& uid : batch) joined += (joined.empty() ? "" : ",") + uid;
  nlohmann::ordered_json payload;
  payload["ids"] = batch;
  std::string body = helpers::EncodeJSON(payload);
  FailReply reply = client.makeRequestFail("POST", client.BaseURL + "/api/files/bulk_download", body);
  if (reply.error) {
    if (block) {
      for (size_t i = 0; i < batch.size(); ++i) block->Skip(true);
    }
    outcome.Report(Error("unable to download: " + joined));
    return;
  }
  nlohmann::json list = nlohmann::json::parse(reply.body, nullptr, false);
  if (list.is_discarded() || !list.is_array()) list = nlohmann::json::array();

  std::set<std::string> served;
  for (const auto& entry : list) {
    const nlohmann::json* url = helpers::FindMemberCI(entry, "url");
    const nlohmann::json* uid = helpers::FindMemberCI(entry, "uid");
    // An object without both texts cannot be saved; its UID is then reported below.
    if (!url || !uid || !url->is_string() || !uid->is_string()) continue;
    // The size the reply announces, for the file's line only.
    const nlohmann::json* size = helpers::FindMemberCI(entry, "size");
    const int64_t bytes = size && size->is_number_integer() ? size->get<int64_t>() : 0;
    if (auto r = DownloadDirectly(client, url->get<std::string>(), outputPath, overwrite, block, bytes, folder); !r) {
      outcome.Report(r.error());
    }
    served.insert(uid->get<std::string>());
  }
  // A file the service gave no address for is not downloaded: a failure.
  for (const auto& uid : batch) {
    if (served.count(uid)) continue;
    if (block) block->Skip(true);
    if (client.JsonResponse) {
      outcome.Report(Error("unable to download: " + uid));
    } else {
      helpers::Print(">> Unable to download: " + helpers::ReplaceControlCharacters(uid) + "\n");
      outcome.CountFailure();
    }
  }
}

void parallelDownload(const ZTVClient& client, const std::vector<std::string>& uids, const std::string& outputPath,
                      const std::string& overwrite, helpers::BatchOutcome& outcome, const TreeFolder* here) {
  if (uids.empty()) return;
  if (!client.JsonResponse) helpers::Print(Sprintf(">> Preparing to download: %zu files \n", uids.size()));
  // A folder of a download's tree is held open while its files arrive.
  std::shared_ptr<const helpers::FolderHandle> folder;
  if (here) {
    if (auto ready = here->tree->Ready(); !ready) helpers::LogFatal(ready.error().message());
    auto opened = here->tree->Open(here->names);
    if (!opened) {
      outcome.Report(Error(Sprintf("unable to download the %zu files of folder %s - %s", uids.size(),
                                   helpers::ReplaceControlCharacters(here->tree->PathOf(here->names)).c_str(),
                                   opened.error().message().c_str())));
      return;
    }
    folder = std::move(*opened);
  } else if (!outputPath.empty()) {
    if (auto made = makeDirs(outputPath); !made) helpers::LogFatal(made.error().message());
  }
  const auto batches = downloadBatches(uids);
  // The sizes come with each batch's addresses: the total line counts bytes
  // without a total of them.
  helpers::ProgressBlock block(client.JsonResponse);
  block.Found(uids.size(), 0, /*sizesKnown=*/false);
  helpers::RunConcurrently(batches.size(), kMaxBatchesAtOnce, [&](size_t i) {
    downloadByChunks(client, batches[i], outputPath, overwrite, outcome, &block, folder);
  });
}

Result<void> ZTVClient::DownloadFile(const std::string& arg, const std::string& outputFilePath,
                                     const std::string& overwrite) {
  if (!JsonResponse) helpers::Print(">> Preparing to download\n");
  auto file = getFileURL(*this, arg);
  if (!file) return std::unexpected(file.error());
  const std::string& address = file->FileUrl;
  const int64_t size = file->SizeBytes();

  std::string name = localNameFromUrl(address);
  if (!JsonResponse) {
    helpers::Print(Sprintf("   Downloading :  %s\n", name.c_str()));
    helpers::Print(Sprintf("     File Size :  %s\n", helpers::BinarySize(size).c_str()));
  }

  std::string target;
  if (outputFilePath.empty()) {
    auto cwd = currentDir();
    if (!cwd) return std::unexpected(cwd.error());
    target = helpers::JoinPath(*cwd, name);
  } else if (isDirectory(outputFilePath)) {
    target = helpers::JoinPath(outputFilePath, name);
  } else if (outputFilePath.back() == '/' || outputFilePath.back() == helpers::PathSeparator) {
    if (auto made = makeDirs(outputFilePath); !made) return made;
    target = helpers::JoinPath(outputFilePath, name);
  } else {
    std::string parent = helpers::PathDir(outputFilePath);
    if (!pathExists(parent)) {
      return Fail(Sprintf("The parent directory %s of the specified output doesn't exist", parent.c_str()));
    }
    target = helpers::CleanPath(outputFilePath);
  }

  if (const std::string why = unholdableNameReason(name); !why.empty() && helpers::PathBase(target) == name) {
    return Fail(Sprintf("Download of %s failed - %s", name.c_str(), why.c_str()));
  }
  bool replace = false;
  if (targetExists(target)) {
    if (overwrite.empty()) {
      helpers::Print(Sprintf(">> File %s already exists\n", helpers::ReplaceControlCharacters(target).c_str()));
      if (!yesNo("  Overwrite already existing path? ")) return Fail("Download cancelled");
    } else if (overwrite == "false") {
      return Fail(alreadyExistsText(target));
    }
    replace = true;
  }

  if (!JsonResponse) helpers::Print(Sprintf(">> Output File :  %s\n", helpers::ReplaceControlCharacters(target).c_str()));
  if (auto saved = DownloadFromUrl(*this, address, target, size, !JsonResponse, replace, {}, nullptr, true); !saved) {
    return saved;
  }
  if (JsonResponse) {
    helpers::PrintResult(target, true);
  } else {
    helpers::Print(">> Done!\n\n");
  }
  return {};
}

namespace {

// The ids of the folders a recursive walk has entered: a folder met again
// (one that contains itself, or any loop of folders) is walked only once.
using VisitedFolders = std::set<int64_t>;

// Whether the walk goes into a sub-folder `entry` of a recursive download,
// the local folder `local` made for it by the name `localName` in the
// folder `parent` of the download's tree; `child` is then that folder. A
// folder already walked, a symbolic link planted where its local folder
// goes, or a folder above it that can no longer be reached (swapped for a
// link meanwhile) is reported and left out (the first a skip, the others a
// failure); a local folder that cannot be made ends the process.
bool EnterFolder(const jsonFileResponse& entry, const std::string& local, const std::string& localName,
                 const TreeFolder& parent, TreeFolder& child, VisitedFolders& visited,
                 helpers::BatchOutcome& outcome) {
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
  if (auto ready = parent.tree->Ready(); !ready) helpers::LogFatal(ready.error().message());
  const std::string shownName = helpers::ReplaceControlCharacters(entry.Name);
  auto above = parent.tree->Open(parent.names);
  if (!above) {
    outcome.Report(Error(Sprintf("Folder %s cannot be entered - the content of '%s' is not downloaded: %s",
                                 local.c_str(), shownName.c_str(), above.error().message().c_str())));
    return false;
  }
  auto made = helpers::MakeSubFolder(**above, localName, local);
  if (!made) helpers::LogFatal(made.error().message());
  if (made->kind == helpers::PathKind::Link) {
    // Its files are not downloaded: a failure, not a skip.
    outcome.Report(Error(Sprintf("Folder %s is a symbolic link - it is not followed and the content of '%s' is "
                                 "not downloaded",
                                 local.c_str(), shownName.c_str())));
    return false;
  }
  if (made->kind != helpers::PathKind::Directory) helpers::LogFatal("mkdir " + local + ": " + std::strerror(ENOTDIR));
  child.tree = parent.tree;
  child.names = parent.names;
  child.names.push_back(localName);
  return true;
}

// One run of the download command; a sub-folder of a recursive download is
// a run of its own, given the folders its walk has visited.
Result<void> DownloadRun(ZTVClient& client, const std::vector<std::string>& args, const std::string& folderID,
                         const std::string& spaceID, bool isPublic, bool recursive,
                         const std::string& outputFilePath, const std::string& overwrite,
                         VisitedFolders* visitedByCaller, const TreeFolder* here) {
  client.ContinueOnError = args.size() > 1;
  // Files that fail are reported as they fail and the others go on; the
  // command then ends with status 1. Skips do not count.
  helpers::BatchOutcome outcome(client.JsonResponse);
  std::vector<std::string> given = args;
  if (given.empty()) given.push_back("");

  std::vector<std::string> uids;
  std::vector<std::string> names;
  for (const auto& raw : given) {
    std::string arg = helpers::TrimSpace(raw);
    if (helpers::IsFileUid(arg)) {
      uids.push_back(arg);
    } else {
      names.push_back(arg);
    }
  }
  const bool nameless = helpers::TrimSpace(given.front()).empty();
  // A recursive download's files are reached through the folders of its
  // tree, from the output folder down.
  std::optional<DownloadTree> ownTree;
  TreeFolder top;
  if (recursive && !here) {
    ownTree.emplace(outputFilePath);
    top.tree = &*ownTree;
    here = &top;
  }

  for (const auto& name : names) {
    auto found = searchFilesByName(client, name, folderID, spaceID, isPublic);
    if (!found) return std::unexpected(found.error());
    // Each name walks the tree on its own; the folder it starts from counts as visited.
    VisitedFolders own;
    if (auto start = helpers::ParseDecimalInt(folderID); start && !visitedByCaller) own.insert(*start);
    VisitedFolders& visited = visitedByCaller ? *visitedByCaller : own;
    std::vector<jsonFileResponse> matches;
    if (found->Files) {
      for (const auto& entry : *found->Files) {
        if (entry.IsFile()) {
          matches.push_back(entry);
          continue;
        }
        if (!recursive) continue;
        const std::string localName = sanitizeFileName(entry.Name);
        std::string local = helpers::JoinPath(outputFilePath, localName);
        TreeFolder child;
        if (!EnterFolder(entry, local, localName, *here, child, visited, outcome)) continue;
        // A folder the name selects (or any folder, without a name) is
        // downloaded whole: its files and all its sub-folders, as a run
        // without a name downloads its location. It is finished before this
        // walk goes on; a failed search inside it is reported and the walk
        // continues.
        auto inner = DownloadRun(client, {}, std::to_string(entry.Id), spaceID, isPublic, true, local, overwrite,
                                 &visited, &child);
        if (!inner) outcome.Report(inner.error());
      }
    }
    const size_t n = matches.size();
    if (n == 1 || (n > 1 && helpers::ContainsWildcard(name)) || nameless) {
      for (const auto& m : matches) uids.push_back(m.Uid);
    } else if (n > 1) {
      uids.push_back(pickFile(matches, "Multiple files found matching the given name, select which to download"));
    } else if (!recursive) {
      client.HandleError(Error(Sprintf(
          "Unable to find any files matching '%s' - verify it exists and you have access to it", name.c_str())));
    }
  }

  if (uids.size() > 1 || args.size() > 1 || recursive) {
    parallelDownload(client, uids, outputFilePath, overwrite, outcome, here);
  } else if (uids.size() == 1) {
    if (auto saved = client.DownloadFile(uids.front(), outputFilePath, overwrite); !saved) {
      client.HandleError(saved.error());
    }
  }
  return outcome.result();
}

}  // namespace

Result<void> ZTVClient::Download(const std::vector<std::string>& args, const std::string& folderID,
                                 const std::string& spaceID, bool isPublic, bool recursive,
                                 const std::string& outputFilePath, const std::string& overwrite) {
  return DownloadRun(*this, args, folderID, spaceID, isPublic, recursive, outputFilePath, overwrite, nullptr, nullptr);
}

}  // namespace zentrova
