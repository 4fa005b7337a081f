/*
 * Uploads local files as resources of a data portal, then waits until the service has made their
 * links. UploadResources() runs the uploads side by side; each opens and checks its file, creates
 * the resource, sends the chunks through a worker pool and closes the service's file. Polling
 * starts only when all of them succeeded, because links are made for closed files. What
 * createResource() returns is carried through to findCreatedResources(), which uses it to pick
 * this command's entries out of the portal's whole list.
 */
#include "zentrova/upload/resources.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>

#include "helpers/json/json_text.h"
#include "helpers/pathclean.h"
#include "helpers/platform/io.h"
#include "helpers/platform/path_text.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "helpers/workers.h"
#include "zentrova/transport/reply_decode.h"
#include "zentrova/upload/unchanged_read.h"
#include "zentrova/upload/upload_chunks.h"

namespace zentrova {

using helpers::Fail;
using helpers::Sprintf;

namespace {

// 5 * 1024^4 bytes; a file of exactly this size is still accepted.
constexpr int64_t kMaxResourceSize = 5497558138880;
constexpr size_t kUploadsAtOnce = 3;
// Five listings have four pauses between them: 2 + 4 + 8 + 16 = 30 seconds of waiting at most,
// besides the requests.
constexpr int kPollAttempts = 5;
constexpr std::chrono::milliseconds kFirstPause{2000};

std::string resourcesAddress(const ZTVClient& client, const std::string& portalID) {
  // The ID is escaped so that a slash in it cannot split the path.
  return Sprintf("%s/api/v2/data-portals/%s/resources", client.BaseURL.c_str(), PathEscape(portalID).c_str());
}

Result<JsonResource> decodeResource(const nlohmann::json& value) {
  JsonResource r;
  if (value.is_null()) return r;
  if (!value.is_object()) return std::unexpected(DecodeTypeError("[]", "an object", value));
  // All three reads run before the loop looks at them; the first error in this order is the one
  // returned.
  for (auto read : {ReadInt64(value, "id", r.ID), ReadText(value, "name", r.Name), ReadText(value, "url", r.URL)}) {
    if (!read) return std::unexpected(read.error());
  }
  return r;
}

}  // namespace

Result<void> ZTVClient::UploadResources(const std::vector<std::string>& args, const std::string& portalID) {
  // On a terminal one live block shows the uploads side by side; elsewhere
  // each upload draws its own progress line, as before.
  helpers::ProgressBlock block(JsonResponse);
  if (block.enabled()) {
    int64_t bytes = 0;
    for (const auto& path : args) {
      std::error_code ec;
      // The error_code form does not throw. A file whose size cannot be read adds nothing to the
      // total here, and its error comes from the upload itself.
      const auto size = std::filesystem::file_size(helpers::PathFromUtf8(path), ec);
      if (!ec) bytes += static_cast<int64_t>(size);
    }
    block.Found(args.size(), bytes);
  }
  // Three tasks take the paths in the order given; the first error in time
  // is kept, the others are dropped.
  std::mutex errMu;
  std::optional<Error> uploadErr;
  std::vector<CreatedResource> created(args.size());  // by path, each written by its own task
  helpers::RunConcurrently(args.size(), kUploadsAtOnce, [&](size_t i) {
    // An own progress bar only in text mode and only without the live block, so the two never draw
    // together.
    auto uploaded = UploadResource(*this, args[i], portalID, !JsonResponse && !block.enabled(), &block);
    if (uploaded) {
      created[i] = std::move(*uploaded);
      return;
    }
    std::lock_guard<std::mutex> lock(errMu);
    // The task returns nothing, so one failure does not stop the remaining uploads; the lock is
    // needed because several tasks may fail at once.
    if (!uploadErr) uploadErr = uploaded.error();
  });
  block.Finish();
  // One failed file fails the command: the links of those that did upload are neither awaited nor
  // printed.
  if (uploadErr) return std::unexpected(*uploadErr);

  if (!JsonResponse) helpers::Print(">> Waiting for all resources links to be generated...\n");
  return pollResourceURLs(*this, portalID, created);
}

namespace {

// The checks before a resource is created; its open file.
Result<std::unique_ptr<helpers::ReadCloser>> openResource(const std::string& path, int64_t& size) {
  auto file = helpers::OpenFile(path);
  if (!file) return std::unexpected(file.error());
  auto known = (*file)->Size();
  if (!known) return std::unexpected(known.error());
  size = *known;
  // Checked before createResource() is called, so a refused file leaves no resource behind in the
  // portal.
  if (auto valid = validateFileSize(path, size); !valid) return std::unexpected(valid.error());
  return std::move(*file);
}

// The upload of a resource whose file is open and checked already.
Result<CreatedResource> uploadResourceFile(ZTVClient& client, helpers::ReadCloser& file, const std::string& path,
                                           int64_t size, const std::string& portalID, bool withProgressBar,
                                           const BytesSent& onSent) {
  // Taken before the first read, so that a change at any moment of the upload differs from it.
  const std::optional<ReadSnapshot> atStart = snapshotOf(file);
  auto resource = createResource(client, portalID, helpers::PathBase(path));
  if (!resource) return std::unexpected(resource.error());
  // Points into `resource`, which is moved from only in the last line.
  const std::string* fileUID = &resource->fileUID;

  auto chunkPool = makeChunkPool(client);
  UploadTotal total;
  // Starts as the expected size; after readAndChunk() the check below takes it as the number of
  // bytes really read.
  total.size.store(size);
  auto workers = initWaitGroup(client, *fileUID, *chunkPool, total, withProgressBar, onSent);
  auto read = readAndChunk(file, *chunkPool, total, &workers->failedFlag());
  // Closing the pool tells the workers that no more chunks come, so it must precede Wait(). Both
  // run even after a failed read, because the workers still use the pool and `total`, which are
  // locals here.
  chunkPool->Close();
  workers->Wait();
  if (!read) return std::unexpected(read.error());  // not closed: the service would keep part of the file
  if (auto failed = workers->firstError()) return std::unexpected(*failed);
  // Checked before the close request, so a file that changed midway is never closed as a complete
  // resource.
  if (auto same = unchangedWhileRead(file, path, size, total.size.load(), atStart); !same) {
    return std::unexpected(same.error());
  }

  // The link is made only for a closed file, so a failed close is this
  // upload's failure.
  auto closed = client.makeRequest(
      "PATCH", Sprintf("%s/api/v2/files/%s/close", client.BaseURL.c_str(), PathEscape(*fileUID).c_str()), {});
  if (!closed) return std::unexpected(closed.error());
  return std::move(*resource);
}

}  // namespace

Result<CreatedResource> UploadResource(ZTVClient& client, const std::string& path, const std::string& portalID,
                            bool withProgressBar, helpers::ProgressBlock* block) {
  int64_t size = 0;
  auto file = openResource(path, size);
  if (!file) {
    if (block) block->Skip(true);
    return std::unexpected(file.error());
  }
  helpers::ProgressBlock::File line = block ? block->Begin(path, size) : helpers::ProgressBlock::File();
  auto uploaded = uploadResourceFile(client, **file, path, size, portalID, withProgressBar,
                                     [&line](int64_t bytes) { line.Add(bytes); });
  line.Done(!uploaded);
  return uploaded;
}


Result<CreatedResource> createResource(const ZTVClient& client, const std::string& portalID, const std::string& name) {
  nlohmann::ordered_json payload;
  payload["name"] = name;
  payload["description"] = "Resource created by Zentrova CLI";
  auto reply = client.makeRequest("POST", resourcesAddress(client, portalID), helpers::EncodeJSON(payload));
  if (!reply) return std::unexpected(reply.error());
  auto value = ParseReply(*reply);
  if (!value) return std::unexpected(value.error());
  CreatedResource created;
  created.name = name;
  if (value->is_null()) return created;
  if (!value->is_object()) return std::unexpected(DecodeTypeError("(reply)", "an object", *value));
  if (auto read = ReadText(*value, "fileUid", created.fileUID); !read) return std::unexpected(read.error());
  // Unlike fileUid, a missing or non-integer id is no error: it stays unset, and the resource is
  // later found by its name.
  if (auto id = value->find("id"); id != value->end() && id->is_number_integer()) created.id = id->get<int64_t>();
  return created;
}

Result<void> validateFileSize(const std::string& path, int64_t size) {
  if (size > kMaxResourceSize) {
    return Fail(Sprintf("size of file '%s' (%lld) exceeds maximum allowed file size (%lld)", path.c_str(),
                        static_cast<long long>(size), static_cast<long long>(kMaxResourceSize)));
  }
  // The lower bound: 1 byte passes, 0 does not.
  if (size == 0) {
    return Fail(Sprintf("size of file '%s' is 0 - uploading an empty resource is not allowed", path.c_str()));
  }
  return {};
}

Result<std::vector<JsonResource>> decodeResources(const nlohmann::json& reply) {
  auto list = DecodeList<JsonResource>(reply, "(reply)", decodeResource);
  if (!list) return std::unexpected(list.error());
  // A reply without a list counts as an empty one, so polling goes on instead of failing.
  return list->value_or(std::vector<JsonResource>{});
}

std::optional<std::vector<JsonResource>> findCreatedResources(const std::vector<JsonResource>& list,
                                                              const std::vector<CreatedResource>& created) {
  // Marks entries already matched, so two uploads of the same name cannot both take one entry.
  // With a list named a, b, a and two created "a" without IDs, the first takes index 2 and the
  // second index 0.
  std::vector<bool> claimed(list.size(), false);
  std::vector<JsonResource> found;
  for (const auto& mine : created) {
    std::optional<size_t> at;
    // Counts down from the last entry; testing before the decrement keeps the unsigned index from
    // wrapping, also for an empty list.
    for (size_t i = list.size(); i-- > 0;) {
      const bool same = mine.id ? list[i].ID == *mine.id : list[i].Name == mine.name;
      if (same && !claimed[i]) {
        at = i;
        break;
      }
    }
    // One missing entry or link voids the whole result, so the caller never prints a partial list.
    if (!at || list[*at].URL.empty()) return std::nullopt;
    claimed[*at] = true;
    found.push_back(list[*at]);
  }
  return found;
}

Result<void> pollResourceURLs(const ZTVClient& client, const std::string& portalID,
                              const std::vector<CreatedResource>& created) {
  const std::string address = resourcesAddress(client, portalID);
  std::chrono::milliseconds pause = kFirstPause;
  for (int attempt = 0; attempt < kPollAttempts; ++attempt) {
    // No pause before the first listing, and none after the last.
    if (attempt > 0) {
      client.Pause(pause);
      pause *= 2;
    }
    auto reply = client.makeGetJSON(address);
    // Only missing links are worth another attempt; a failed request or an undecodable reply ends
    // the polling at once.
    if (!reply) return std::unexpected(reply.error());
    auto resources = decodeResources(*reply);
    if (!resources) return std::unexpected(resources.error());
    if (auto mine = findCreatedResources(*resources, created)) {
      printResources(client, *mine);
      return {};
    }
  }
  return Fail("failed to generate URLs for all resources");
}

bool allResourcesHaveURLs(const std::vector<JsonResource>& resources) {
  return std::all_of(resources.begin(), resources.end(), [](const JsonResource& r) { return !r.URL.empty(); });
}

void printResources(const ZTVClient& client, const std::vector<JsonResource>& resources) {
  if (client.JsonResponse) {
    // Made an array explicitly, so that no resources print as [] and not as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& r : resources) {
      nlohmann::ordered_json element;
      element["id"] = r.ID;
      element["name"] = r.Name;
      element["url"] = r.URL;
      list.push_back(std::move(element));
    }
    helpers::PrettyPrint(list);
    return;
  }
  for (const auto& r : resources) {
    // The link is text from the service; control characters in it must not act on the terminal.
    helpers::Print(">> Resource URL: " + helpers::ReplaceControlCharacters(r.URL) + "\n");
  }
}

}  // namespace zentrova
