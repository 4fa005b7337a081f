// Folder and multi-file uploads: a local tree becomes service folders (made
// one at a time), then its files go up, at most four at once.
#include <filesystem>
#include <map>

#include "helpers/batch_outcome.h"
#include "helpers/pathclean.h"
#include "helpers/platform/directory.h"
#include "helpers/platform/path_text.h"
#include "helpers/platform/platform_files.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "helpers/terminal/progress_block.h"
#include "helpers/workers.h"
#include "zentrova/folders.h"
#include "zentrova/upload/folder_resume.h"
#include "zentrova/upload/upload_chunks.h"
#include "zentrova/upload/upload_file.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

namespace fs = std::filesystem;
using helpers::Sprintf;

namespace {

constexpr size_t kFilesAtOnce = 4;

// The service name of the uploaded folder itself: its last element, or for
// "." and ".." the name of the directory they stand for.
std::string rootFolderName(const std::string& folderPath) {
  std::string base = helpers::PathBase(folderPath);
  if (base != "." && base != "..") return base;
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::absolute(helpers::PathFromUtf8(folderPath), ec), ec);
  std::string name = helpers::Utf8FromPath(real.filename());
  return ec || name.empty() ? base : name;
}

// The size of a file the walk found, for the live block's total (0 when it
// cannot be examined: its upload then says why).
int64_t sizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(helpers::PathFromUtf8(path), ec);
  return ec ? 0 : static_cast<int64_t>(size);
}

// The number of files a command of several paths sends: each path that is
// not a folder, and what the walk of each folder will find (links not followed).
size_t filesOf(const std::vector<std::string>& paths) {
  size_t files = 0;
  for (const auto& path : paths) {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
      files += fs::exists(path, ec);
      continue;
    }
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
      files += !fs::is_directory(it->symlink_status(ec));
    }
  }
  return files;
}

// The folder upload, its files shown in `block` (disabled when output is
// not a terminal), which may be the block of several paths.
Result<void> uploadFolder(ZTVClient& client, const std::string& folderPath, const std::string& folderID,
                          const std::string& spaceID, helpers::ProgressBlock& block, FolderUploadResume& resume) {
  const bool JsonResponse = client.JsonResponse;
  if (auto valid = checkSpaceID(spaceID); !valid) return valid;
  // Each file's failure is printed and counted; the others go on.
  helpers::BatchOutcome outcome(JsonResponse);
  std::map<std::string, std::string> folders;
  folders[helpers::PathDir(folderPath)] = folderID;
  if (!JsonResponse) helpers::Print(">> Uploading content of: " + helpers::ReplaceControlCharacters(folderPath) + "\n");

  // Depth first, entries in lexical order, links not followed. The folder
  // itself counts as a directory even when it was named through a link.
  std::vector<std::string> fileList;
  struct Entry {
    std::string path;
    bool isDirectory;
  };
  std::vector<Entry> pending{{folderPath, true}};
  while (!pending.empty()) {
    Entry entry = std::move(pending.back());
    pending.pop_back();
    if (!entry.isDirectory) {
      fileList.push_back(entry.path);
      continue;
    }
    const bool isRoot = entry.path == folderPath;
    const std::string name = isRoot ? rootFolderName(folderPath) : helpers::PathBase(entry.path);
    const std::string parentID = folders[helpers::PathDir(entry.path)];
    // A folder this command created in a run that was cut short is used again.
    if (auto earlier = resume.earlierFolder(entry.path)) {
      folders[entry.path] = *earlier;
    } else {
      const bool askedBefore = resume.folderAskedBefore(entry.path);
      resume.folderCreating(entry.path, parentID);
      CreatedFolder made = createNewFolder(client, name, parentID, spaceID, askedBefore);
      if (made.error) return std::unexpected(*made.error);
      folders[entry.path] = made.id;
      resume.folderCreated(entry.path, made.id);
    }

    // A directory that cannot be listed keeps its folder; its content is a failed transfer.
    helpers::DirectoryListing listing = helpers::ReadDirectoryEntries(entry.path);
    if (listing.error) outcome.Report(*listing.error);
    const std::vector<std::string>& names = listing.names;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      std::string child = helpers::JoinPath(entry.path, *it);
      // A link (a junction too) is never entered. An entry that cannot be
      // examined goes to the file list, where its upload reports why it
      // cannot be read.
      auto info = helpers::LinkInfo(child);
      pending.push_back({child, info && info->kind == helpers::PathKind::Directory});
    }
  }

  if (block.enabled()) {
    int64_t bytes = 0;
    for (const std::string& file : fileList) bytes += sizeOf(file);
    block.Found(fileList.size(), bytes);
  }
  resume.Found(fileList.size());
  // Every folder exists now; the map is only read from here on.
  helpers::RunConcurrently(fileList.size(), kFilesAtOnce, [&](size_t i) {
    const std::string& file = fileList[i];
    auto parent = folders.find(helpers::PathDir(file));
    const std::string parentID = parent == folders.end() ? folderID : parent->second;
    auto uploaded = resume.uploadFile(file, parentID, spaceID, &block);
    if (!uploaded) outcome.Report(uploaded.error());
  });

  const std::string& id = folders[folderPath];
  const std::string address = spaceID.empty() ? client.webAddress("/home/files?folder_id=" + id)
                                              : client.webAddress("/spaces/" + spaceID + "/files?folder_id=" + id);
  if (JsonResponse) {
    nlohmann::ordered_json result;
    result["url"] = address;
    helpers::PrettyPrint(result);
  } else {
    helpers::Print(">> Done! Access your files at " + helpers::ReplaceControlCharacters(address) + "\n");
  }
  return outcome.result();
}

}  // namespace

Result<void> ZTVClient::UploadFolder(const std::string& folderPath, const std::string& folderID,
                                     const std::string& spaceID) {
  if (auto valid = checkSpaceID(spaceID); !valid) return valid;
  auto resume = FolderUploadResume::Start(*this, {folderPath}, folderID, spaceID, folderPath);
  if (!resume) return std::unexpected(resume.error());
  helpers::ProgressBlock block(JsonResponse);
  return (*resume)->Finish(uploadFolder(*this, folderPath, folderID, spaceID, block, **resume));
}

Result<void> ZTVClient::UploadMultipleFiles(const std::vector<std::string>& paths, const std::string& folderID,
                                            const std::string& spaceID) {
  if (auto valid = checkSpaceID(spaceID); !valid) return valid;
  std::string shown;
  for (const auto& path : paths) shown += (shown.empty() ? "" : " ") + path;
  auto resume = FolderUploadResume::Start(*this, paths, folderID, spaceID, shown);
  if (!resume) return std::unexpected(resume.error());
  if (!JsonResponse) helpers::Print(">> Uploading multiple files...\n");
  helpers::BatchOutcome outcome(JsonResponse);
  // One block for all the paths: the files named are counted from the
  // start, a folder's files once it has been walked.
  helpers::ProgressBlock block(JsonResponse);
  if (block.enabled()) {
    size_t files = 0;
    int64_t bytes = 0;
    for (const auto& path : paths) {
      std::error_code ec;
      if (fs::is_directory(helpers::PathFromUtf8(path), ec) || !fs::exists(helpers::PathFromUtf8(path), ec)) continue;
      ++files;
      bytes += sizeOf(helpers::CleanPath(path));
    }
    block.Found(files, bytes);
  }
  (*resume)->Found(filesOf(paths));
  for (const auto& path : paths) {
    std::error_code ec;
    fs::file_status st = fs::status(helpers::PathFromUtf8(path), ec);
    if (st.type() == fs::file_type::not_found) {
      helpers::PrintError(helpers::Error(Sprintf("Input path '%s' does not exist - skipping", path.c_str())),
                          JsonResponse);
      continue;
    }
    if (ec) {
      outcome.Report(helpers::Error(Sprintf("stat %s: %s", path.c_str(), ec.message().c_str())));
      continue;
    }
    const std::string cleaned = helpers::CleanPath(path);
    const bool isFolder = fs::is_directory(st);
    auto uploaded = isFolder ? uploadFolder(*this, cleaned, folderID, spaceID, block, **resume)
                             : (*resume)->uploadFile(cleaned, folderID, spaceID, &block);
    if (!uploaded) outcome.Report(uploaded.error());  // a folder's own failures are out already
  }
  return (*resume)->Finish(outcome.result());
}

}  // namespace zentrova
