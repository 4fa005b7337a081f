/*
 * Uploads the files of one command so that a later run can take up where this one stopped: steps
 * are noted in a record, and the next run checks that record against the local files and the
 * service before it sends a file. Start() opens the record, Found() sets the total, uploadFile()
 * decides per file whether to skip, continue or send anew, and Finish() ends the record or prints
 * the hint. Without a record, record_ is null and files go straight through uploadLocalFile().
 * Paths are recorded in absoluteUploadPath() form, so lookups must convert first.
 */
#include "zentrova/upload/folder_resume.h"

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "helpers/pathclean.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "zentrova/transfer_hint.h"
#include "zentrova/transport/http.h"
#include "zentrova/upload/abandoned_file.h"
#include "zentrova/upload/upload_file.h"
#include "zentrova/upload/upload_resume.h"

namespace zentrova {

namespace {

using helpers::Sprintf;

// Compares size and modification time, not content, so a file that was merely touched counts as
// changed and is sent again.
bool sameAsClosed(const ClosedUpload& closed, const helpers::FileStamp& stamp) {
  return closed.size == stamp.size && closed.modifiedNs == stamp.modifiedNs;
}

// Whether the local file of a recorded path is as it was when closed.
bool unchangedSinceClosed(const std::string& path, const ClosedUpload& closed) {
  auto file = helpers::OpenFile(path);
  // A file that is gone or cannot be opened does not count as stored.
  if (!file) return false;
  auto stamp = (*file)->Stamp();
  (*file)->Close();
  return stamp && sameAsClosed(closed, *stamp);
}

}  // namespace

Result<std::unique_ptr<FolderUploadResume>> FolderUploadResume::Start(ZTVClient& client,
                                                                      const std::vector<std::string>& paths,
                                                                      const std::string& folderID,
                                                                      const std::string& spaceID, std::string shown) {
  FolderUploadIdentity identity;
  setRecordDestination(identity, client, folderID, spaceID);
  for (const auto& path : paths) identity.paths.push_back(absoluteUploadPath(path));
  auto record = FolderUploadRecord::Open(std::move(identity), shown);
  if (!record) return std::unexpected(record.error());
  std::unique_ptr<FolderUploadResume> resume(new FolderUploadResume(client, std::move(*record), std::move(shown)));
  if (resume->record_) {
    // Copies closed again by a run that was cut before it removed them.
    for (const auto& uid : resume->record_->earlier().superseded) {
      // Noted only after the removal worked; a copy that could not be removed stays in the record
      // for the next run to try.
      if (removeServiceFile(client, uid)) resume->record_->Note(fileRemovedLine(uid));
    }
  }
  return resume;
}

// The hook captures `this`, so the object must stay at one address; Start() therefore hands it out
// in a unique_ptr.
FolderUploadResume::FolderUploadResume(ZTVClient& client, std::unique_ptr<FolderUploadRecord> record,
                                       std::string shown)
    : client_(client), record_(std::move(record)), shown_(std::move(shown)) {
  // Every event is in the record as it happens: an interrupt has only the hint to add.
  if (record_) hook_ = std::make_unique<helpers::InterruptHook>([this] { Hint(); });
}

FolderUploadResume::~FolderUploadResume() = default;

std::optional<std::string> FolderUploadResume::earlierFolder(const std::string& path) const {
  if (!record_) return std::nullopt;
  const auto& folders = record_->earlier().folders;
  auto it = folders.find(absoluteUploadPath(path));
  if (it == folders.end()) return std::nullopt;
  return it->second;
}

void FolderUploadResume::folderCreating(const std::string& path, const std::string& parentID) {
  if (record_) record_->Note(folderCreatingLine(absoluteUploadPath(path), parentID));
}

bool FolderUploadResume::folderAskedBefore(const std::string& path) const {
  return record_ && record_->earlier().foldersAsked.count(absoluteUploadPath(path)) > 0;
}

void FolderUploadResume::folderCreated(const std::string& path, const std::string& folderID) {
  if (record_) record_->Note(folderCreatedLine(absoluteUploadPath(path), folderID));
}

void FolderUploadResume::Found(size_t files) {
  if (announced_) return;
  announced_ = true;
  totalFiles_.store(static_cast<int64_t>(files));
  if (!record_ || record_->earlier().empty() || client_.JsonResponse) return;
  int64_t stored = 0;
  // Each bool adds 0 or 1: with 5 files closed earlier and 2 of them edited since, a command of 12
  // files reports 3 of 12.
  for (const auto& [path, closed] : record_->earlier().closed) stored += unchangedSinceClosed(path, closed);
  helpers::Print(Sprintf(">> Resuming upload of %s: %lld of %lld files already stored\n",
                         helpers::ReplaceControlCharacters(shown_).c_str(), static_cast<long long>(stored),
                         static_cast<long long>(files)));
}

// Can run from the interrupt hook in the middle of an upload, hence the atomic counters. Before
// Found() has set a total there is nothing to count against, and no hint is printed.
void FolderUploadResume::Hint() const {
  if (client_.JsonResponse || totalFiles_.load() == 0) return;
  printContinueHint(storedFiles_.load(), totalFiles_.load(), "files");
}

Result<void> FolderUploadResume::Finish(Result<void> outcome) {
  if (!record_) return outcome;
  // The hook goes first, so an interrupt from here on cannot print the hint a second time, or
  // print it after a success.
  hook_.reset();
  if (outcome) {
    record_->Finish();
  } else {
    Hint();
  }
  return outcome;
}

Result<void> FolderUploadResume::stored(const std::string& path, int64_t size, const std::string& fileID,
                                        const std::string& spaceID, helpers::ProgressBlock* block) {
  // The line is begun and filled in one go, so the block's totals include the skipped file as if
  // it had been sent.
  if (block) {
    auto line = block->Begin(path, size);
    line.Add(size);
    line.Done(false);
  }
  if (client_.JsonResponse) {
    nlohmann::ordered_json result;
    result["url"] = uploadedFileAddress(client_, spaceID, fileID);
    helpers::PrettyPrint(result);
  }
  storedFiles_.fetch_add(1);
  return {};
}

Result<void> FolderUploadResume::uploadFile(const std::string& path, const std::string& folderID,
                                            const std::string& spaceID, helpers::ProgressBlock* block) {
  if (!record_) {
    auto uploaded = uploadLocalFile(client_, path, folderID, spaceID, false, block);
    if (uploaded) storedFiles_.fetch_add(1);
    return uploaded;
  }
  int64_t size = 0;
  auto opened = openForUpload(path, size);
  if (!opened) {
    // True for a real failure, false for an error that only marks the file as one to skip.
    if (block) block->Skip(!opened.error().isSkip());
    return std::unexpected(opened.error());
  }
  helpers::ReadCloser& file = **opened;
  auto stamp = file.Stamp();
  // Without a stamp a later run could not tell whether the file changed, so it is sent without
  // being recorded. uploadLocalFile() takes the path, so this handle is closed first.
  if (!stamp) {
    file.Close();
    return uploadLocalFile(client_, path, folderID, spaceID, false, block);
  }
  const std::string key = absoluteUploadPath(path);
  const FolderUploadState& earlier = record_->earlier();
  std::string supersede;  // the copy closed before, of a file changed since
  if (auto closed = earlier.closed.find(key); closed != earlier.closed.end()) {
    if (sameAsClosed(closed->second, *stamp)) {
      file.Close();
      return stored(path, size, closed->second.fileID, spaceID, block);
    }
    supersede = closed->second.fileID;
  }

  UploadHooks hooks;
  UploadIdentity shape;  // the chunks of this file
  // Both fields must be set before chunkCount() is asked below.
  shape.stamp = *stamp;
  shape.chunkSize = client_.ChunkSize;
  std::string fileID;
  if (auto open = earlier.open.find(key); open != earlier.open.end()) {
    const OpenUpload& was = open->second;
    auto state = serviceFileState(client_, was.fileID);
    // The stamp must match too: a closed service file of an older content is not this file.
    if (state && *state == "closed" && was.stamp == *stamp) {
      // Closed by the interrupted run, which was cut before it noted the close.
      record_->Note(fileClosedLine(key, {was.fileID, stamp->size, stamp->modifiedNs}));
      file.Close();
      return stored(path, size, was.fileID, spaceID, block);
    }
    UploadRecord recorded{shape, was.fileID, was.chunks};
    std::atomic<bool> never{false};
    // Chunk numbers mean the same bytes only under the same chunk size: chunk 3 of a 4 MiB cut
    // lies elsewhere than chunk 3 of an 8 MiB cut. The check that has to read the file comes last,
    // after the cheap ones have passed.
    const bool continues = state && *state == "open" && was.stamp == *stamp && was.chunkSize == client_.ChunkSize &&
                           shape.chunkCount() >= 2 &&
                           recordedChunksUnchanged(file, recorded, client_.NumRoutines, never);
    if (continues) {
      fileID = was.fileID;
      // Shared with the skip hook, which outlives this block. One slot more than there are chunks,
      // so an index equal to chunkCount() still fits.
      auto done = std::make_shared<std::vector<bool>>(static_cast<size_t>(shape.chunkCount()) + 1, false);
      for (const auto& chunk : was.chunks) {
        (*done)[static_cast<size_t>(chunk.index)] = true;
        // Feeds the progress line further down: two stored chunks of 8 MiB start it at 16 MiB
        // instead of 0.
        hooks.storedBytes += chunk.size;
      }
      hooks.fileID = was.fileID;
      hooks.skip = [done](int64_t index) { return (*done)[static_cast<size_t>(index)]; };
    } else if (!state || *state == "open") {
      // Also when its state cannot be learnt: the removal asks again and,
      // failing, names the file and the command that removes it.
      removeAbandonedFile(client_, was.fileID, path);
    }
  }
  // The earlier run noted the request but no file ID, so its leftover can be looked for only by
  // name, in the folder that run used.
  if (auto asked = earlier.creating.find(key); asked != earlier.creating.end() && earlier.open.count(key) == 0) {
    removeUnnamedLeftovers(client_, helpers::PathBase(path), asked->second, spaceID, path);
  }
  // Noted before the request: a kill before its reply leaves a file that
  // the next run finds by its name.
  if (hooks.fileID.empty()) record_->Note(fileCreatingLine(key, folderID));
  // The ID is noted as soon as it is known, with the stamp and chunk size the next run compares
  // before it continues the file. The hooks capture locals by reference and must not be used after
  // this method returns.
  hooks.onCreated = [&](const std::string& id) {
    fileID = id;
    record_->Note(fileOpenedLine(key, id, *stamp, shape.chunkSize));
  };
  // A file of one chunk is never continued, so noting its chunk would serve nothing.
  if (shape.chunkCount() >= 2) {
    hooks.onStored = [&](int64_t index, int64_t length, const std::string& md5) {
      record_->Note(chunkStoredLine(key, RecordedChunk{index, length, md5}));
    };
  }
  helpers::ProgressBlock::File line = block ? block->Begin(path, size) : helpers::ProgressBlock::File();
  line.Add(hooks.storedBytes);
  auto uploaded = uploadOpenFile(client_, file, path, folderID, spaceID, size, false,
                                 [&line](int64_t bytes) { line.Add(bytes); }, &hooks);
  file.Close();
  line.Done(!uploaded);
  if (!uploaded) {
    // An error already shown to the user passes as it is; others gain the path, and keep their
    // kind so callers can still tell them apart.
    if (!uploaded.error().isReported()) {
      return std::unexpected(helpers::Error(path + ": " + uploaded.error().message(), uploaded.error().kind()));
    }
    return uploaded;
  }
  // Uses the stamp taken before the first byte was read, so an edit made after that shows up as a
  // change in the next run.
  record_->Note(fileClosedLine(key, {fileID, stamp->size, stamp->modifiedNs}));
  storedFiles_.fetch_add(1);
  // The old copy goes only after the new one is closed and noted. A failed upload thus leaves the
  // old copy in place, and a run cut between the two steps leaves the removal to Start().
  if (!supersede.empty() && removeServiceFile(client_, supersede)) record_->Note(fileRemovedLine(supersede));
  return uploaded;
}

}  // namespace zentrova
