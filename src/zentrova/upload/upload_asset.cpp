// Asset uploads: a local folder tree is registered on the service with its
// file list and readme, packed by the archiver "tar" into a private
// temporary folder, and the archive goes up through the chunk machinery.
#include <filesystem>

#include "helpers/json/json_text.h"
#include "helpers/pathclean.h"
#include "helpers/platform/directory.h"
#include "helpers/platform/io.h"
#include "helpers/platform/path_text.h"
#include "helpers/platform/platform.h"
#include "helpers/platform/platform_process.h"
#include "helpers/platform/temp_folder.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "zentrova/upload/upload_asset.h"
#include "zentrova/upload/upload_chunks.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

namespace fs = std::filesystem;
using helpers::Fail;
using helpers::Sprintf;

namespace {

constexpr int64_t kMaxAssetSize = 5497558138880;
constexpr size_t kMaxReadmeBytes = 1024 * 1024;

// The size of an entry as a walk that does not follow links sees it: a link
// counts the length of what it names, special files nothing.
Result<int64_t> entrySize(const fs::path& path, fs::file_status status) {
  std::error_code ec;
  int64_t size = 0;
  if (fs::is_regular_file(status)) {
    size = static_cast<int64_t>(fs::file_size(path, ec));
  } else if (fs::is_symlink(status)) {
    size = static_cast<int64_t>(fs::read_symlink(path, ec).native().size());
  }
  if (ec) return Fail("lstat " + helpers::Utf8FromPath(path) + ": " + ec.message());
  return size;
}

// Whether the asset name asks for a gzip-compressed archive.
bool compressed(const std::string& name) { return name.ends_with(".tar.gz"); }

}  // namespace

Result<AssetTree> listAssetTree(const std::string& root) {
  // Depth first, the entries of each directory in byte order, links not
  // followed. The root itself is entered even when it was named through a
  // link, as the archiver enters it.
  struct Entry {
    std::string path;
    std::string relative;
    fs::file_status status;
  };
  std::vector<Entry> pending;
  auto enter = [&pending](const std::string& path, const std::string& relative) -> Result<void> {
    auto names = helpers::SortedDirectoryEntries(path);
    if (!names) return std::unexpected(names.error());
    // Pushed last to first, so the first name is taken next.
    for (auto it = names->rbegin(); it != names->rend(); ++it) {
      Entry entry{helpers::JoinPath(path, *it), relative.empty() ? *it : helpers::JoinPath(relative, *it), {}};
      std::error_code ec;
      entry.status = fs::symlink_status(helpers::PathFromUtf8(entry.path), ec);
      if (ec) return Fail("lstat " + entry.path + ": " + ec.message());
      pending.push_back(std::move(entry));
    }
    return {};
  };

  AssetTree tree;
  if (auto entered = enter(root, ""); !entered) return std::unexpected(entered.error());
  while (!pending.empty()) {
    Entry entry = std::move(pending.back());
    pending.pop_back();
    if (fs::is_directory(entry.status)) {
      if (auto entered = enter(entry.path, entry.relative); !entered) return std::unexpected(entered.error());
      continue;
    }
    auto size = entrySize(helpers::PathFromUtf8(entry.path), entry.status);
    if (!size) return std::unexpected(size.error());
    tree.paths.push_back(std::move(entry.relative));
    tree.size += *size;
  }
  return tree;
}

std::vector<std::string> archiverArguments(const std::string& archivePath, const std::string& root,
                                           const std::string& name) {
  // A root that begins with "-" is still the folder, never an option.
  std::string folder = root.starts_with("-") ? "./" + root : root;
  return {compressed(name) ? "-czf" : "-cf", archivePath, "-C", folder, "."};
}

Result<void> ZTVClient::UploadAsset(const std::string& rootFolderPath, const std::string& name,
                                    const std::string& readmeFilePath) {
  const std::string createURL = BaseURL + "/api/create_asset";
  const std::string closeURL = BaseURL + "/api/close_asset";

  auto tree = listAssetTree(rootFolderPath);
  if (!tree) return std::unexpected(tree.error());
  if (tree->size > kMaxAssetSize) {
    return Fail(Sprintf("Size of asset folder '%s' (%lld) exceeds maximum allowed file size(%lld)",
                        rootFolderPath.c_str(), static_cast<long long>(tree->size),
                        static_cast<long long>(kMaxAssetSize)));
  }
  if (tree->size == 0) {
    return Fail(Sprintf("Size of asset folder '%s' is 0 - uploading an empty asset is not allowed",
                        rootFolderPath.c_str()));
  }
  // The readme becomes the asset's description: a regular file of a bounded
  // size, read before anything is created on the service (a device such as
  // /dev/zero would never end).
  auto readme = helpers::ReadRegularFile(readmeFilePath, kMaxReadmeBytes);
  if (!readme) return helpers::Wrap("readme: ", readme.error());
  if (!*readme) return Fail("readme: open " + readmeFilePath + ": No such file or directory");

  // The archive is made in a folder of its own, under the last element of
  // the name only, so it never replaces or removes a file of the user's;
  // the folder goes with everything in it on every way out. It is never
  // inside the root, where it would be packed into the archive itself.
  auto folder = helpers::TempFolder::Create("ztv-asset-", rootFolderPath);
  if (!folder) return std::unexpected(folder.error());
  const std::string archivePath = folder->File(name);

  nlohmann::ordered_json payload;
  payload["name"] = name;
  payload["description"] = **readme;  // invalid UTF-8 is sent as U+FFFD
  payload["paths"] = tree->paths;
  auto fileID = createFileID(*this, createURL, helpers::EncodeJSON(payload));
  if (!fileID) return std::unexpected(fileID.error());

  const bool talk = !JsonResponse;
  auto chunkPool = makeChunkPool(*this);
  // The workers and the progress total follow the size of the files, not
  // that of the archive, which is known only once it has been read.
  UploadTotal total;
  total.size.store(tree->size);
  auto workers = initWaitGroup(*this, *fileID, *chunkPool, total, true);

  if (talk) helpers::Print(">> Archiving asset...\n");
  // The archiver's own messages reach the user's standard error; this text
  // adds where the archive was being written (a full TMPDIR shows there).
  auto archived = helpers::RunProgram("tar", archiverArguments(archivePath, rootFolderPath, name));
  if (!archived && archived.error().message().starts_with("exec: ")) return archived;  // it never ran
  if (!archived) return helpers::Wrap("archiving into " + folder->path() + ": ", archived.error());
  auto archive = helpers::OpenFile(archivePath);
  if (!archive) return std::unexpected(archive.error());
  auto read = readAndChunk(**archive, *chunkPool, total, &workers->failedFlag());
  if (talk) helpers::Print(">> Uploading asset |");
  chunkPool->Close();
  workers->Wait();
  if (!read) return read;  // the asset stays open: its archive was not sent whole
  if (auto failed = workers->firstError()) return std::unexpected(*failed);

  if (talk) helpers::Print(">| Uploaded 100%\n>> Finalizing asset...\n");
  // Only a closed asset exists for the service's users, so a failed close
  // is the upload's failure.
  nlohmann::ordered_json closeBody;
  closeBody["id"] = *fileID;
  FailReply closed = makeRequestFail("POST", closeURL, helpers::EncodeJSON(closeBody));
  if (closed.error) return std::unexpected(*closed.error);

  const std::string address = webAddress("/home/assets/" + *fileID);
  if (JsonResponse) {
    nlohmann::ordered_json result;
    result["url"] = address;
    helpers::PrettyPrint(result);
  } else {
    helpers::Print(">> Done! Access your asset at " + helpers::ReplaceControlCharacters(address) + "\n");
  }
  return {};
}

}  // namespace zentrova
