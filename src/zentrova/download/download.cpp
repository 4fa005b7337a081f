// The download command: names resolved to files, the single-file way with
// its question and progress line, the parallel batches, and the folders a
// recursive download walks (folder_walk.h).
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
#include "zentrova/download/folder_walk.h"
#include "zentrova/download/kept_download.h"
#include "zentrova/download/local_file.h"
#include "zentrova/download/local_names.h"
#include "zentrova/download/lookup.h"
#include "zentrova/download/same_names.h"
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
                              const std::shared_ptr<const helpers::FolderHandle>& folder,
                              const std::shared_ptr<const helpers::FolderHandle>& outputFolder) {
  std::string name = localNameFromUrl(url);
  std::string target;
  if ((folder || outputFolder) && !outputPath.empty()) {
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
  const TreeFile inTree{folder ? folder : outputFolder, name, /*asPath=*/!folder};
  const bool exists = inTree.folder ? [&] {
    auto info = helpers::LinkInfoAt(*inTree.folder, name, target);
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
                               inTree.folder ? &inTree : nullptr);
  line.Done(!saved && !saved.error().isSkip());
  if (!saved && saved.error().isSkip()) {
    // The target appeared while the bytes arrived (another batch saved a
    // file of the same name, say): kept, and reported as an existing one.
    helpers::PrintError(saved.error(), client.JsonResponse);
    return {};
  }
  if (!saved && saved.error().stops()) return saved;  // printed once, by the front end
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
                      const std::shared_ptr<const helpers::FolderHandle>& folder,
                      const std::shared_ptr<const helpers::FolderHandle>& outputFolder) {
  std::string joined;
  for (const auto& uid : batch) joined += (joined.empty() ? "" : ",") + uid;
  nlohmann::ordered_json payload;
  payload["ids"] = batch;
  std::string body = helpers::EncodeJSON(payload);
  FailReply reply = client.makeRequestFail("POST", client.BaseURL + "/api/files/bulk_download", body);
  auto failBatch = [&](const std::string& reason) {
    if (block) {
      for (size_t i = 0; i < batch.size(); ++i) block->Skip(true);
    }
    // A proxy that refused the login stops the command: its error stands as it is.
    outcome.Report(reply.error && reply.error->stops() ? *reply.error : Error("unable to download: " + joined + reason));
  };
  if (reply.error) return failBatch("");
  // A reply nested too deep is refused before decoding, with its reason;
  // any other reply that does not decode lists no address.
  if (helpers::NestsTooDeep(reply.body)) return failBatch(" - exceeded max depth");
  auto decoded = helpers::DecodeJSON(reply.body);
  const nlohmann::json list = decoded && decoded->is_array() ? std::move(*decoded) : nlohmann::json::array();

  std::set<std::string> served;
  for (const auto& entry : list) {
    if (outcome.stopped()) return;
    const nlohmann::json* url = helpers::FindMemberCI(entry, "url");
    const nlohmann::json* uid = helpers::FindMemberCI(entry, "uid");
    // An object without both texts cannot be saved; its UID is then reported below.
    if (!url || !uid || !url->is_string() || !uid->is_string()) continue;
    // The size the reply announces, for the file's line only.
    const nlohmann::json* size = helpers::FindMemberCI(entry, "size");
    const int64_t bytes = size && size->is_number_integer() ? size->get<int64_t>() : 0;
    if (auto r = DownloadDirectly(client, url->get<std::string>(), outputPath, overwrite, block, bytes, folder,
                                  outputFolder);
        !r) {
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
  // Without a tree, the output folder is opened once for all the files
  // made in it, not once per file.
  std::shared_ptr<const helpers::FolderHandle> outputFolder;
  if (here) {
    if (auto ready = here->tree->Ready(); !ready) {
      outcome.Report(Error(ready.error().message(), helpers::ErrorKind::Fatal));
      return;
    }
    auto opened = here->tree->Open(here->names);
    if (!opened) {
      outcome.Report(Error(Sprintf("unable to download the %zu files of folder %s - %s", uids.size(),
                                   helpers::ReplaceControlCharacters(here->tree->PathOf(here->names)).c_str(),
                                   opened.error().message().c_str())));
      return;
    }
    folder = std::move(*opened);
  } else if (!outputPath.empty()) {
    if (auto made = makeDirs(outputPath); !made) {
      outcome.Report(Error(made.error().message(), helpers::ErrorKind::Fatal));
      return;
    }
    if (auto opened = helpers::OpenFolder(outputPath)) {
      outputFolder = std::make_shared<const helpers::FolderHandle>(std::move(*opened));
    }
  }
  const auto batches = downloadBatches(uids);
  // The sizes come with each batch's addresses: the total line counts bytes
  // without a total of them.
  helpers::ProgressBlock block(client.JsonResponse);
  block.Found(uids.size(), 0, /*sizesKnown=*/false);
  helpers::RunConcurrently(batches.size(), kMaxBatchesAtOnce, [&](size_t i) {
    if (outcome.stopped()) return;
    downloadByChunks(client, batches[i], outputPath, overwrite, outcome, &block, folder, outputFolder);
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
  // With -overwrite true the finished download replaces what is there by
  // then, also a file that appeared meanwhile.
  bool replace = overwrite == "true";
  if (targetExists(target)) {
    if (overwrite.empty()) {
      helpers::Print(Sprintf(">> File %s already exists\n", helpers::ReplaceControlCharacters(target).c_str()));
      auto confirmed = yesNo("  Overwrite already existing path? ");
      if (!confirmed) return std::unexpected(confirmed.error());
      if (!*confirmed) {
        forgetKeptDownload(*this, arg, target, size);
        return Fail("Download cancelled");
      }
    } else if (overwrite == "false") {
      return Fail(alreadyExistsText(target));
    }
    replace = true;
  }

  if (!JsonResponse) helpers::Print(Sprintf(">> Output File :  %s\n", helpers::ReplaceControlCharacters(target).c_str()));
  auto saved = keepsPartFile(*this, size)
                   ? downloadKeepingPart(*this, arg, address, target, size, !JsonResponse, replace)
                   : DownloadFromUrl(*this, address, target, size, !JsonResponse, replace, {}, nullptr, true);
  if (!saved) return saved;
  if (JsonResponse) {
    helpers::PrintResult(target, true);
  } else {
    helpers::Print(">> Done!\n\n");
  }
  return {};
}

namespace {

// One run of the download command.
Result<void> DownloadRun(ZTVClient& client, const std::vector<std::string>& args, const std::string& folderID,
                         const std::string& spaceID, bool isPublic, bool recursive,
                         const std::string& outputFilePath, const std::string& overwrite) {
  // Files and names that fail are reported as they fail and the others go
  // on; the command then ends with status 1. Skips do not count.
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
  const TreeFolder* here = nullptr;
  if (recursive) {
    ownTree.emplace(outputFilePath);
    top.tree = &*ownTree;
    here = &top;
  }
  const WalkSettings walk{spaceID, isPublic, overwrite};
  std::vector<jsonFileResponse> listed;  // the files the names select

  for (const auto& name : names) {
    if (outcome.stopped()) break;
    auto found = searchFilesByName(client, name, folderID, spaceID, isPublic);
    if (!found) return std::unexpected(found.error());
    // Each name walks the tree on its own; the folder it starts from counts as visited.
    VisitedFolders visited;
    if (auto start = helpers::ParseDecimalInt(folderID)) visited.insert(*start);
    std::vector<jsonFileResponse> matches;
    if (found->Files) {
      for (const auto& entry : *found->Files) {
        if (outcome.stopped()) break;
        if (entry.IsFile()) {
          matches.push_back(entry);
          continue;
        }
        if (!recursive) continue;
        const std::string localName = sanitizeFileName(entry.Name);
        std::string local = helpers::JoinPath(outputFilePath, localName);
        // A folder the name selects (or any folder, without a name) is
        // downloaded whole: its files and all its sub-folders. It is
        // finished before this walk goes on.
        downloadFolderTree(client, entry, local, localName, *here, walk, visited, outcome);
      }
    }
    const size_t n = matches.size();
    if (n == 1 || (n > 1 && helpers::ContainsWildcard(name)) || nameless) {
      listed.insert(listed.end(), matches.begin(), matches.end());
    } else if (n > 1) {
      auto uid = pickFile(matches, "Multiple files found matching the given name, select which to download");
      if (uid) {
        uids.push_back(*uid);
      } else {
        outcome.Report(uid.error());
      }
    } else if (!recursive) {
      std::string message = Sprintf(
          "Unable to find any files matching '%s' - verify it exists and you have access to it", name.c_str());
      // A folder of that name is what the user meant: say how it is downloaded.
      if (!client.JsonResponse && found->Files) {
        for (const auto& entry : *found->Files) {
          if (entry.IsFile()) continue;
          message += "\n" + helpers::ReplaceControlCharacters(entry.Name) + " is a folder: add -recursive to download it";
        }
      }
      outcome.Report(Error(message));
    }
  }
  if (outcome.stopped()) return outcome.result();

  // Files bound for one local path: only the newest is downloaded.
  for (const auto& file : keepNewestOfEachName(listed, outcome)) uids.push_back(file.Uid);

  if (uids.size() > 1 || args.size() > 1 || recursive) {
    parallelDownload(client, uids, outputFilePath, overwrite, outcome, here);
  } else if (uids.size() == 1) {
    // The one file asked for: its error, a target kept without -overwrite
    // true included, is the command's.
    if (auto saved = client.DownloadFile(uids.front(), outputFilePath, overwrite); !saved) {
      return std::unexpected(saved.error());
    }
  }
  return outcome.result();
}

}  // namespace

Result<void> ZTVClient::Download(const std::vector<std::string>& args, const std::string& folderID,
                                 const std::string& spaceID, bool isPublic, bool recursive,
                                 const std::string& outputFilePath, const std::string& overwrite) {
  return DownloadRun(*this, args, folderID, spaceID, isPublic, recursive, outputFilePath, overwrite);
}

}  // namespace zentrova
