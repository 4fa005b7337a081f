#include "zentrova/upload/upload_resume.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "helpers/pathclean.h"
#include "helpers/platform/path_text.h"
#include "helpers/platform/platform.h"
#include "helpers/platform/platform_cleanup.h"
#include "helpers/platform/platform_private_folder.h"
#include "helpers/platform/transfer_lock.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "helpers/workers.h"
#include "zentrova/transfer_hint.h"
#include "zentrova/transport/http.h"
#include "zentrova/upload/abandoned_file.h"
#include "zentrova/upload/chunk_range.h"
#include "zentrova/upload/upload_file.h"
#include "zentrova/upload/upload_record.h"
#include "zentrova/upload/upload_record_writer.h"

namespace zentrova {

namespace {

using helpers::Sprintf;

// The earlier run's record under the name of this upload: the same path
// going to the same place. It is of this very upload when its identity is
// this one's (the file unchanged by its stamp, chunks of the same size).
std::optional<UploadRecord> earlierRecord(const helpers::PrivateFolder& folder, const UploadIdentity& identity) {
  auto text = folder.Read(identity.recordName(), maxRecordSize(identity));
  if (!text) return std::nullopt;
  return decodeUploadRecord(*text);
}

// While a record is kept: the record's last state is written and, in text
// mode, the hint printed when an interrupt ends the process.
class RecordKeeping {
 public:
  RecordKeeping(const ZTVClient& client, UploadRecordWriter& writer, int64_t chunks)
      : client_(client), writer_(writer), chunks_(chunks), hook_([this] {
          writer_.Flush();
          Hint();
        }) {}

  // The upload failed and its record stays: in text mode the error is
  // printed here, then the hint, and the failure counts as reported.
  Result<void> Failed(const helpers::Error& error) {
    if (client_.JsonResponse || !writer_.HasFile()) return std::unexpected(error);
    writer_.Flush();
    helpers::ErrorFromError(error, false);
    Hint();
    return helpers::Reported(error.message());
  }

 private:
  void Hint() const {
    if (!client_.JsonResponse && writer_.HasFile()) printContinueHint(writer_.StoredChunks(), chunks_, "chunks");
  }
  const ZTVClient& client_;
  UploadRecordWriter& writer_;
  const int64_t chunks_;
  helpers::InterruptHook hook_;
};

enum class Holding { Open, Refused };

// Whether the service still takes chunks for the recorded file: it is asked
// for the address of chunk `index`, the first still to send.
Result<Holding> stillOpen(const ZTVClient& client, helpers::ReadCloser& file, const UploadRecord& record,
                          int64_t index) {
  const int64_t length = record.identity.chunkLength(index);
  auto digest = rangeMd5(file, (index - 1) * record.identity.chunkSize, length);
  if (!digest) return std::unexpected(digest.error());
  FailReply reply = client.makeRequestFail("GET", uploadURLAddress(client, record.fileID, index, *digest, length), {});
  if (!reply.error) return Holding::Open;
  if (refusesFile(reply.status)) return Holding::Refused;
  return std::unexpected(*reply.error);
}

std::string startingAfresh(const std::string& path) {
  return Sprintf(">> The service no longer accepts the interrupted upload of %s: starting afresh\n",
                 helpers::ReplaceControlCharacters(path).c_str());
}

std::string changedSince(const std::string& path) {
  return Sprintf(">> %s changed since its upload was interrupted: starting afresh\n",
                 helpers::ReplaceControlCharacters(path).c_str());
}

// Continues the upload of `record`. While the missing chunks are sent, the
// stored ones are hashed again; the file is closed only when they still
// hold what the storage accepted. Nothing when the file changed or the
// service no longer holds it (the caller starts afresh), else the upload's
// outcome.
std::optional<Result<void>> continueUpload(ZTVClient& client, helpers::ReadCloser& file,
                                           const helpers::PrivateFolder& folder, const UploadRecord& record,
                                           const std::string& path, const std::string& folderID,
                                           const std::string& spaceID, bool withProgressBar) {
  const UploadIdentity& identity = record.identity;
  const int64_t count = identity.chunkCount();
  std::vector<bool> stored(static_cast<size_t>(count) + 1, false);
  int64_t storedBytes = 0;
  for (const auto& chunk : record.chunks) {
    stored[static_cast<size_t>(chunk.index)] = true;
    storedBytes += chunk.size;
  }
  const bool talk = withProgressBar && !client.JsonResponse;
  int64_t firstMissing = 1;
  while (firstMissing <= count && stored[static_cast<size_t>(firstMissing)]) ++firstMissing;
  if (firstMissing <= count) {
    auto holding = stillOpen(client, file, record, firstMissing);
    if (!holding) return Result<void>(std::unexpected(holding.error()));
    if (*holding == Holding::Refused) {
      folder.Remove(identity.recordName());
      if (talk) helpers::Print(startingAfresh(path));
      return std::nullopt;
    }
  }

  UploadRecordWriter writer(folder, record);
  RecordKeeping keeping(client, writer, count);
  UploadHooks hooks;
  hooks.fileID = record.fileID;
  hooks.skip = [&stored](int64_t index) { return stored[static_cast<size_t>(index)]; };
  hooks.storedBytes = storedBytes;
  hooks.notice = Sprintf(">> Resuming upload of %s: %lld of %lld chunks already stored\n",
                         helpers::ReplaceControlCharacters(path).c_str(),
                         static_cast<long long>(record.chunks.size()), static_cast<long long>(count));
  hooks.onStored = [&writer](int64_t index, int64_t length, const std::string& md5) {
    writer.Stored(index, length, md5);
  };
  std::atomic<bool> stopChecking{false};
  bool unchanged = true;
  std::jthread check([&] {
    // An exception leaving the thread would end the process: memory that ran
    // out counts as a check that failed, and the upload starts afresh.
    try {
      unchanged = recordedChunksUnchanged(file, record, client.NumRoutines, stopChecking);
    } catch (const std::exception&) {
      unchanged = false;
    }
  });
  hooks.mayClose = [&] {
    check.join();
    return unchanged;
  };
  auto uploaded = uploadOpenFile(client, file, path, folderID, spaceID, identity.stamp.size, withProgressBar, {},
                                 &hooks);
  stopChecking.store(true);
  if (check.joinable()) check.join();
  if (uploaded) {
    writer.Remove();
    return uploaded;
  }
  if (hooks.abandoned || hooks.closeRefused) {
    writer.Remove();
    if (talk) helpers::Print(hooks.abandoned ? changedSince(path) : startingAfresh(path));
    // A file whose stored chunks changed is still open: nobody will close it.
    if (hooks.abandoned) removeAbandonedFile(client, record.fileID, path);
    return std::nullopt;
  }
  return keeping.Failed(uploaded.error());
}

Result<void> uploadWithRecord(ZTVClient& client, helpers::ReadCloser& file, const std::string& path,
                              const std::string& folderID, const std::string& spaceID, int64_t size,
                              bool withProgressBar) {
  auto plain = [&] { return uploadOpenFile(client, file, path, folderID, spaceID, size, withProgressBar, {}); };
  // A record is worth keeping for a file of several chunks that can be read again.
  if (!file.CanReadAt() || size <= client.ChunkSize) return plain();
  auto stamp = file.Stamp();
  if (!stamp) return plain();
  // Without a private place for records the upload goes on without one.
  auto folder = openRecordFolder();
  if (!folder) return plain();

  UploadIdentity identity;
  setRecordDestination(identity, client, folderID, spaceID);
  identity.path = absoluteUploadPath(path);
  identity.stamp = *stamp;
  identity.chunkSize = client.ChunkSize;

  // One run of this upload at a time; a second one leaves everything as it is.
  auto lock = helpers::TransferLock::Take(*folder, lockFileName(identity.recordName()));
  if (!lock) return plain();
  if (!*lock) return helpers::Fail(alreadyTransferring(path));
  folder->RemoveOlderThan(kRecordLifetime, isRecordFileName);
  helpers::TransferLock::RemoveUnheldOlderThan(*folder, kRecordLifetime, isLockFileName);

  if (auto earlier = earlierRecord(*folder, identity)) {
    if (earlier->fileID.empty()) {
      // The earlier run asked for its file and ended before it heard the
      // answer: the file the service made meanwhile is left open, by name.
      folder->Remove(identity.recordName());
      removeUnnamedLeftovers(client, helpers::PathBase(path), folderID, spaceID, path);
    } else if (earlier->identity == identity) {
      auto continued = continueUpload(client, file, *folder, *earlier, path, folderID, spaceID, withProgressBar);
      if (continued) {
        if (*continued) (*lock)->Finish();
        return *continued;
      }
    } else {
      // The file changed or goes in other chunks: its earlier upload is not continued.
      folder->Remove(identity.recordName());
      removeAbandonedFile(client, earlier->fileID, path);
    }
  }

  // Written before the file is asked for, so that a run ended before the
  // answer leaves a record the next run acts on.
  (void)folder->Write(identity.recordName(), encodeUploadRecord(UploadRecord{identity, {}, {}}));
  UploadRecordWriter writer(*folder, UploadRecord{identity, {}, {}});
  RecordKeeping keeping(client, writer, identity.chunkCount());
  UploadHooks hooks;
  hooks.onCreated = [&writer](const std::string& fileID) { writer.Created(fileID); };
  hooks.onStored = [&writer](int64_t index, int64_t length, const std::string& md5) {
    writer.Stored(index, length, md5);
  };
  auto uploaded = uploadOpenFile(client, file, path, folderID, spaceID, size, withProgressBar, {}, &hooks);
  if (!uploaded) return keeping.Failed(uploaded.error());
  writer.Remove();
  (*lock)->Finish();
  return uploaded;
}

}  // namespace

std::optional<helpers::PrivateFolder> openRecordFolder() {
  auto state = helpers::GetUserStateDir();
  if (!state) return std::nullopt;
  auto folder = helpers::PrivateFolder::Open(*state, {"ztv", "uploads"});
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

std::string absoluteUploadPath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(helpers::PathFromUtf8(path), ec);
  return ec ? path : helpers::Utf8FromPath(absolute.lexically_normal());
}

// Whether every recorded chunk still holds the bytes the storage accepted;
// the chunks are hashed again on up to `threads` threads. Ends early once
// `stop` is set.
bool recordedChunksUnchanged(helpers::ReadCloser& file, const UploadRecord& record, int64_t threads,
                             const std::atomic<bool>& stop) {
  std::atomic<bool> same{true};
  const int64_t chunkSize = record.identity.chunkSize;
  helpers::RunConcurrently(record.chunks.size(), static_cast<size_t>(threads), [&](size_t i) {
    if (!same.load() || stop.load()) return;
    const RecordedChunk& chunk = record.chunks[i];
    auto digest = rangeMd5(file, (chunk.index - 1) * chunkSize, chunk.size);
    if (!digest || *digest != chunk.md5) same.store(false);
  });
  return same.load();
}

bool resumeEnabled() {
  const char* off = std::getenv("ZTV_NO_RESUME");
  return off == nullptr || *off == '\0' || std::string_view(off) == "0";
}

Result<void> uploadResumable(ZTVClient& client, const std::string& path, const std::string& folderID,
                             const std::string& spaceID, bool withProgressBar) {
  if (!resumeEnabled()) return uploadLocalFile(client, path, folderID, spaceID, withProgressBar, nullptr);
  int64_t size = 0;
  auto file = openForUpload(path, size);
  if (!file) return std::unexpected(file.error());
  auto uploaded = uploadWithRecord(client, **file, path, folderID, spaceID, size, withProgressBar);
  (*file)->Close();
  return uploaded;
}

}  // namespace zentrova
