// Single-file and standard-input uploads: create the file, let the workers
// store its chunks, tag it, close it and print its address.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "helpers/json/json_text.h"
#include "helpers/pathclean.h"
#include "helpers/platform/path_text.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "zentrova/upload/unchanged_read.h"
#include "zentrova/upload/upload_chunks.h"
#include "zentrova/upload/upload_file.h"
#include "zentrova/upload/upload_resume.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

using helpers::Fail;
using helpers::Sprintf;

Result<void> ZTVClient::SetChunkSize(int64_t chunkSize) {
  if (chunkSize < MinChunkSize || chunkSize > kMaxChunkSize) return Fail("chunk size must be between 16MB and 5GB");
  ChunkSize = chunkSize;
  return {};
}

Result<void> ZTVClient::SetNumRoutines(int64_t numRoutines) {
  if (numRoutines < kMinThreads || numRoutines > kMaxThreads) {
    return Fail("maximum number of threads must be an integer within the range of [1-100]");
  }
  NumRoutines = numRoutines;
  return {};
}

Result<void> ZTVClient::UploadFile(const std::string& path, const std::string& folderID, const std::string& spaceID,
                                   bool withProgressBar) {
  return uploadResumable(*this, path, folderID, spaceID, withProgressBar);
}

Result<std::unique_ptr<helpers::ReadCloser>> openForUpload(const std::string& path, int64_t& size) {
  auto file = helpers::OpenFile(path);
  if (!file) {
    // A link to a folder, met in a tree whose walk does not follow links, is left out.
    std::error_code ec;
    if (std::filesystem::is_directory(helpers::PathFromUtf8(path), ec)) return helpers::Skip(file.error().message());
    return std::unexpected(file.error());
  }
  auto known = (*file)->Size();
  if (!known) return std::unexpected(known.error());
  size = *known;
  if (size > 5497558138880) {
    return Fail(Sprintf("Size of file '%s' (%lld) exceeds maximum allowed file size(%lld)", path.c_str(),
                        static_cast<long long>(size), 5497558138880LL));
  }
  // The service refuses empty files by rule: skipped, not failed.
  if (size == 0) {
    return helpers::Skip(Sprintf("Size of file '%s' is 0 - uploading an empty file is not allowed", path.c_str()));
  }
  return std::move(*file);
}

bool refusesFile(int status) {
  return status >= 400 && status <= 499 && status != 401 && status != 407 && status != 408 && status != 429;
}

// Every failure comes back to the caller, which prints it: the front end for
// one file, the folder or multi-file upload for each of its files.
Result<void> uploadLocalFile(ZTVClient& client, const std::string& path, const std::string& folderID,
                             const std::string& spaceID, bool withProgressBar, helpers::ProgressBlock* block) {
  int64_t size = 0;
  auto file = openForUpload(path, size);
  if (!file) {
    if (block) block->Skip(!file.error().isSkip());
    return std::unexpected(file.error());
  }
  helpers::ProgressBlock::File line = block ? block->Begin(path, size) : helpers::ProgressBlock::File();
  auto uploaded = uploadOpenFile(client, **file, path, folderID, spaceID, size, withProgressBar,
                                 [&line](int64_t bytes) { line.Add(bytes); });
  (*file)->Close();
  line.Done(!uploaded);
  // Among several files the service's messages (which do not name the
  // file) must tell which one failed; the checks before name it already.
  if (!uploaded && block && !uploaded.error().isReported()) {
    return std::unexpected(helpers::Error(path + ": " + uploaded.error().message(), uploaded.error().kind()));
  }
  return uploaded;
}

Result<void> ZTVClient::UploadStdin(const std::string& fileName, const std::string& folderID,
                                    const std::string& spaceID, bool withProgressBar) {
  auto in = helpers::StdinReader();
  // The total is a placeholder until the input has ended.
  return Upload(*in, fileName, folderID, spaceID, 1, withProgressBar);
}

Result<void> ZTVClient::Upload(helpers::ReadCloser& file, const std::string& path, const std::string& folderID,
                               const std::string& spaceID, int64_t size, bool withProgressBar) {
  return uploadOpenFile(*this, file, path, folderID, spaceID, size, withProgressBar, {});
}

std::string uploadedFileAddress(const ZTVClient& client, const std::string& spaceID, const std::string& fileID) {
  return spaceID.empty() ? client.webAddress("/home/files/" + fileID)
                         : client.webAddress("/spaces/" + spaceID + "/files/" + fileID);
}

Result<void> uploadOpenFile(ZTVClient& client, helpers::ReadCloser& file, const std::string& path,
                            const std::string& folderID, const std::string& spaceID, int64_t size,
                            bool withProgressBar, const BytesSent& onSent, UploadHooks* hooks) {
  const std::string& BaseURL = client.BaseURL;
  const bool JsonResponse = client.JsonResponse;
  const std::string createURL = BaseURL + "/api/create_file";
  const std::string closeURL = BaseURL + "/api/close_file";
  if (auto valid = checkSpaceID(spaceID); !valid) return valid;

  const char* jobID = std::getenv("QX_JOB_ID");
  nlohmann::ordered_json payload;
  payload["name"] = helpers::PathBase(path);
  payload["description"] = "";
  payload["folder_id"] = folderID;
  payload["scope"] = spaceID.empty() ? std::string() : "space-" + spaceID;
  payload["parent_type"] = jobID ? "Job" : "";
  payload["parent_id"] = jobID ? jobID : "";
  const std::string body = helpers::EncodeJSON(payload);

  // Taken before the first read, compared after the last one and before the close.
  const std::optional<ReadSnapshot> atStart = snapshotOf(file);
  const bool continued = hooks && !hooks->fileID.empty();
  auto fileID = continued ? Result<std::string>(hooks->fileID) : createFileID(client, createURL, body);
  if (!fileID) return std::unexpected(fileID.error());
  if (hooks && !continued && hooks->onCreated) hooks->onCreated(*fileID);

  const bool talk = withProgressBar && !JsonResponse;
  auto chunkPool = makeChunkPool(client);
  if (talk) helpers::Print(">> Uploading file " + helpers::ReplaceControlCharacters(path) + "\n");
  if (talk && hooks && !hooks->notice.empty()) helpers::Print(hooks->notice);

  UploadTotal total;
  total.size.store(size);
  auto workers = initWaitGroup(client, *fileID, *chunkPool, total, withProgressBar, onSent,
                               hooks ? hooks->onStored : ChunkStored(), continued ? hooks->storedBytes : 0);
  auto read =
      readAndChunk(file, *chunkPool, total, &workers->failedFlag(), continued ? hooks->skip : ChunkSkipped());
  chunkPool->Close();
  if (read && !workers->failed()) read = unchangedWhileRead(file, path, size, total.size.load(), atStart);
  if (!read) {
    workers->Wait();
    return read;  // nothing is tagged or closed: the input is incomplete
  }

  // Best effort, sent while the last chunks may still be uploading.
  (void)client.SetTags(*fileID, {"CLI_created"});
  workers->Wait();
  if (auto failed = workers->firstError()) return std::unexpected(*failed);
  // The ranges of a file are read by the workers: it must not have changed meanwhile either.
  if (auto same = unchangedWhileRead(file, path, size, total.size.load(), atStart); !same) return same;
  if (hooks && hooks->mayClose && !hooks->mayClose()) {
    hooks->abandoned = true;
    return helpers::Fail("the upload of " + path + " was abandoned before its close");
  }

  if (talk) helpers::Print(">> Finalizing file...\n");
  // The close request decides whether the file exists on the service, so
  // its failure is the upload's failure.
  nlohmann::ordered_json closeBody;
  closeBody["id"] = *fileID;
  FailReply closed = client.makeRequestFail("POST", closeURL, helpers::EncodeJSON(closeBody));
  if (closed.error) {
    if (continued && refusesFile(closed.status)) hooks->closeRefused = true;
    return std::unexpected(*closed.error);
  }

  const std::string address = uploadedFileAddress(client, spaceID, *fileID);
  if (JsonResponse) {
    nlohmann::ordered_json result;
    result["url"] = address;
    helpers::PrettyPrint(result);
  } else {
    helpers::Print(">> Uploaded:  " + helpers::ReplaceControlCharacters(path) + "\n");
  }
  if (talk) helpers::Print(">> Done! Access your file at " + helpers::ReplaceControlCharacters(address) + "\n");
  return {};
}

}  // namespace zentrova
