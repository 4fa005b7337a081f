#include "zentrova/upload/upload_chunks.h"

#include <algorithm>
#include <cmath>

#include "helpers/caught_error.h"
#include "helpers/identifiers.h"
#include "helpers/json/json_text.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "zentrova/upload/chunk_range.h"

namespace zentrova {

using helpers::Fail;
using helpers::Sprintf;

// ---- the chunk queue ----

ChunkQueue::ChunkQueue(size_t capacity, size_t bufferSize)
    : capacity_(std::max<size_t>(capacity, 1)), bufferSize_(bufferSize) {}

void ChunkQueue::WaitForRoom() {
  std::unique_lock<std::mutex> lock(mu_);
  notFull_.wait(lock, [this] { return closed_ || items_.size() < capacity_; });
}

bool ChunkQueue::Push(uploadChunk chunk) {
  std::unique_lock<std::mutex> lock(mu_);
  notFull_.wait(lock, [this] { return closed_ || items_.size() < capacity_; });
  if (closed_) return false;
  items_.push_back(std::move(chunk));
  notEmpty_.notify_one();
  return true;
}

std::optional<uploadChunk> ChunkQueue::Pop() {
  std::unique_lock<std::mutex> lock(mu_);
  notEmpty_.wait(lock, [this] { return closed_ || !items_.empty(); });
  if (items_.empty()) return std::nullopt;
  uploadChunk chunk = std::move(items_.front());
  items_.pop_front();
  notFull_.notify_one();
  return chunk;
}

void ChunkQueue::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  notEmpty_.notify_all();
  notFull_.notify_all();
}

std::unique_ptr<char[]> ChunkQueue::TakeBuffer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!spare_.empty()) {
      auto buffer = std::move(spare_.back());
      spare_.pop_back();
      return buffer;
    }
    ++allocated_;
  }
  // Not zero-filled: the reader overwrites what it uses.
  return std::make_unique_for_overwrite<char[]>(bufferSize_);
}

void ChunkQueue::ReturnBuffer(std::unique_ptr<char[]> buffer) {
  if (!buffer) return;
  std::lock_guard<std::mutex> lock(mu_);
  spare_.push_back(std::move(buffer));
}

size_t ChunkQueue::buffersAllocated() const {
  std::lock_guard<std::mutex> lock(mu_);
  return allocated_;
}

std::unique_ptr<ChunkQueue> makeChunkPool(const ZTVClient& client) {
  return std::make_unique<ChunkQueue>(static_cast<size_t>(client.NumRoutines), static_cast<size_t>(client.ChunkSize));
}

// ---- the workers ----

UploadWorkers::UploadWorkers(ZTVClient& client, std::string fileID, ChunkQueue& queue, UploadTotal& total,
                             bool withProgressBar, BytesSent onSent, ChunkStored onStored, int64_t alreadySent)
    : client_(client),
      fileID_(std::move(fileID)),
      queue_(queue),
      total_(total),
      progress_(withProgressBar && !client.JsonResponse),
      onSent_(std::move(onSent)),
      onStored_(std::move(onStored)),
      totalSent_(alreadySent) {
  if (progress_ && alreadySent > 0) {
    shownSent_ = alreadySent;
    writer_.Write(progressLine(alreadySent, total_.size.load()));
    writer_.Flush();
  }
}

UploadWorkers::~UploadWorkers() {
  // An upload that returns early has not closed the queue: the workers
  // would wait on it for ever.
  queue_.Close();
  Wait();
}

void UploadWorkers::Wait() {
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  if (progress_) {
    // The reader may learn the total (standard input) only after the last
    // chunk was drawn: the final line shows the count against the true total.
    std::lock_guard<std::mutex> lock(progressMu_);
    if (shownSent_ >= 0) writer_.Write(progressLine(totalSent_.load(), total_.size.load()));
  }
  writer_.Stop();  // the final progress line comes before the lines that follow the transfer
}

std::optional<helpers::Error> UploadWorkers::firstError() {
  std::lock_guard<std::mutex> lock(errorMu_);
  return error_;
}

void UploadWorkers::Run() {
  while (auto chunk = queue_.Pop()) {
    if (failed_.load()) {
      // After a failure the remaining chunks are only drained, so the reader never waits forever.
      queue_.ReturnBuffer(std::move(chunk->buffer));
      continue;
    }
    // An exception leaving the thread would end the process at once (memory
    // ran out, say): it fails the upload like any other error.
    auto stored = helpers::ErrorsAsValues([&] { return Store(*chunk); });
    if (!stored) {
      // The upload fails with the first error; the other workers finish the
      // chunk in their hands and send no more.
      std::lock_guard<std::mutex> lock(errorMu_);
      if (!error_) error_ = stored.error();
      failed_.store(true);
    }
  }
}

helpers::Result<void> UploadWorkers::Store(uploadChunk& chunk) {
  auto stored = sendToStore(client_, fileID_, chunk, onSent_);
  const int64_t length = static_cast<int64_t>(chunk.length);
  queue_.ReturnBuffer(std::move(chunk.buffer));
  if (!stored) return std::unexpected(stored.error());
  if (onStored_) onStored_(chunk.index, length, *stored);
  const int64_t sent = totalSent_.fetch_add(length) + length;
  const int64_t total = total_.size.load();
  if (progress_) {
    // Only a larger count is drawn, so the last line shows the final count.
    std::lock_guard<std::mutex> lock(progressMu_);
    if (sent > shownSent_) {
      shownSent_ = sent;
      writer_.Write(progressLine(sent, total));
      writer_.Flush();
    }
  }
  return {};
}

int64_t workerCount(const ZTVClient& client, int64_t size) {
  const double chunks = std::ceil(static_cast<double>(size) / static_cast<double>(client.ChunkSize));
  int64_t count = std::min<int64_t>(client.NumRoutines, static_cast<int64_t>(chunks));
  return std::max<int64_t>(count, 1);  // never zero: the reader would wait forever
}

std::unique_ptr<UploadWorkers> initWaitGroup(ZTVClient& client, const std::string& fileID, ChunkQueue& chunkPool,
                                             UploadTotal& size, bool withProgressBar, BytesSent onSent,
                                             ChunkStored onStored, int64_t alreadySent) {
  auto workers = std::make_unique<UploadWorkers>(client, fileID, chunkPool, size, withProgressBar, std::move(onSent),
                                                 std::move(onStored), alreadySent);
  const int64_t count = workerCount(client, size.size.load());
  for (int64_t i = 0; i < count; ++i) workers->threads_.emplace_back([w = workers.get()] { w->Run(); });
  return workers;
}

// ---- the reader ----

namespace {

// A file that can be read again: ranges of its present size, read by the
// workers themselves.
helpers::Result<void> cutIntoRanges(helpers::ReadCloser& f, ChunkQueue& ch, UploadTotal& size,
                                    const std::atomic<bool>* stop, const ChunkSkipped& skip) {
  auto fileSize = f.Size();
  if (!fileSize) return std::unexpected(fileSize.error());
  const int64_t chunkSize = static_cast<int64_t>(ch.bufferSize());
  int64_t index = 1;
  int64_t offset = 0;
  // An empty file is one empty chunk, as an empty stream is.
  do {
    if (stop && stop->load()) break;
    const int64_t length = std::min(chunkSize, *fileSize - offset);
    if (skip && skip(index)) {
      ++index;
      offset += length;
      continue;
    }
    uploadChunk chunk;
    chunk.index = index++;
    chunk.length = static_cast<size_t>(length);
    chunk.file = &f;
    chunk.offset = offset;
    if (!ch.Push(std::move(chunk))) break;
    offset += length;
  } while (offset < *fileSize);
  size.size.exchange(*fileSize);
  return {};
}

}  // namespace

helpers::Result<void> readAndChunk(helpers::ReadCloser& f, ChunkQueue& ch, UploadTotal& size,
                                   const std::atomic<bool>* stop, const ChunkSkipped& skip) {
  if (f.CanReadAt()) return cutIntoRanges(f, ch, size, stop, skip);
  const size_t capacity = ch.bufferSize();
  int64_t index = 1;
  int64_t readTotal = 0;
  for (;;) {
    ch.WaitForRoom();
    if (stop && stop->load()) break;
    auto buffer = ch.TakeBuffer();
    size_t filled = 0;
    bool ended = false;
    while (filled < capacity) {
      auto n = f.Read(buffer.get() + filled, capacity - filled);
      if (!n) {
        ch.ReturnBuffer(std::move(buffer));
        return std::unexpected(n.error());
      }
      if (*n == 0) {
        ended = true;
        break;
      }
      filled += *n;
    }
    readTotal += static_cast<int64_t>(filled);
    // An input whose length is a multiple of the chunk size ends with an
    // empty read; only an empty input is sent as one empty chunk.
    if (filled == 0 && index > 1) {
      ch.ReturnBuffer(std::move(buffer));
      break;
    }
    uploadChunk chunk;
    chunk.index = index;
    chunk.length = filled;
    chunk.buffer = std::move(buffer);
    if (!ch.Push(std::move(chunk))) break;
    ++index;
    if (ended) break;  // a short chunk means the input has ended
  }
  size.size.exchange(readTotal);
  return {};
}

// ---- one chunk's store request ----

std::string uploadURLAddress(const ZTVClient& client, const std::string& id, int64_t index, const std::string& md5,
                             int64_t size) {
  const std::string address = Sprintf("%s/api/v2/files/%s/upload-url", client.BaseURL.c_str(), PathEscape(id).c_str());
  const QueryParams query{{"index", {std::to_string(index)}}, {"md5", {md5}}, {"size", {std::to_string(size)}}};
  return address + "?" + EncodeQuery(query);
}

helpers::Result<std::string> sendToStore(const ZTVClient& client, const std::string& id, const uploadChunk& chunk,
                                         const BytesSent& onSent) {
  auto digest = chunk.isRange() ? rangeMd5(*chunk.file, chunk.offset, static_cast<int64_t>(chunk.length))
                                : md5Hex(chunk.data());
  if (!digest) return std::unexpected(digest.error());
  auto reply =
      client.makeGetJSON(uploadURLAddress(client, id, chunk.index, *digest, static_cast<int64_t>(chunk.length)));
  if (!reply) return std::unexpected(reply.error());
  if (!reply->is_object()) return Fail("cannot decode the upload-url reply: it is not a JSON object");

  const nlohmann::json* url = helpers::FindMemberCI(*reply, "url");
  if (!url || !url->is_string() || url->get_ref<const std::string&>().empty()) return Fail("No url in response!");

  // Only the headers the service prescribes go with the chunk: no key, no user agent.
  std::vector<HttpHeader> headers;
  if (const nlohmann::json* given = helpers::FindMemberCI(*reply, "headers"); given && given->is_object()) {
    for (const auto& [name, value] : given->items()) {
      if (value.is_string()) headers.push_back({name, value.get<std::string>()});
    }
  }
  if (chunk.isRange()) {
    std::optional<helpers::Error> unreadable;
    BodySource body = rangeBody(*chunk.file, chunk.offset, static_cast<int64_t>(chunk.length), unreadable);
    if (onSent) {
      // A retry reads the range again from its start: only bytes beyond the
      // furthest read so far are new.
      body.read = [read = std::move(body.read), &onSent, furthest = int64_t{0}](char* buffer, size_t want,
                                                                                 int64_t at) mutable {
        auto got = read(buffer, want, at);
        if (got && at + static_cast<int64_t>(*got) > furthest) {
          onSent(at + static_cast<int64_t>(*got) - furthest);
          furthest = at + static_cast<int64_t>(*got);
        }
        return got;
      };
    }
    auto put = client.makeRequestWithHeaders("PUT", url->get<std::string>(), &headers, body);
    // A read failure is reported as the reader's own, as it is when hashing.
    if (!put) return std::unexpected(unreadable ? *unreadable : put.error());
    return *digest;
  }
  auto put = client.makeRequestWithHeaders("PUT", url->get<std::string>(), &headers, chunk.data());
  if (!put) return std::unexpected(put.error());
  if (onSent) onSent(static_cast<int64_t>(chunk.length));
  return *digest;
}

helpers::Result<std::string> createFileID(const ZTVClient& client, const std::string& url, std::string_view data) {
  FailReply reply = client.makeRequestFail("POST", url, data);
  if (reply.error) {
    if (reply.status == 404) {
      return Fail("uploading file - Please check that the space-id is correct and that you have access to that Space");
    }
    return std::unexpected(*reply.error);
  }
  // The JSON library keeps a state per open level: nesting is bounded first.
  if (helpers::NestsTooDeep(reply.body)) return Fail("exceeded max depth");
  const Result<nlohmann::json> decoded = helpers::DecodeJSON(reply.body);
  if (!decoded) return std::unexpected(decoded.error());
  const nlohmann::json& value = *decoded;
  if (!value.is_object()) return Fail("cannot decode the create reply: it is not a JSON object");
  auto id = value.find("id");
  if (id != value.end() && !id->is_null()) {
    if (id->is_string()) return id->get<std::string>();
    if (id->is_number_integer()) return id->dump();
  }
  // The reply is shown under the message; on the terminal its own line
  // breaks could pass for lines of the tool's.
  return Fail("No id in response!\n\nResponse: " +
              (client.JsonResponse ? reply.body : helpers::ReplaceControlCharacters(reply.body)));
}

// ---- texts ----

std::string progressLine(int64_t sent, int64_t total) {
  if (sent > total) {
    return Sprintf("     %s sent, total not known yet\n", helpers::BinarySize(sent).c_str());
  }
  const double percent = total > 0 ? 100.0 * static_cast<double>(sent) / static_cast<double>(total) : 100.0;
  return Sprintf("     %.1f%% (%s / %s)\n", percent, helpers::BinarySize(sent).c_str(),
                 helpers::BinarySize(total).c_str());
}

int64_t singleFileChunkSize(int64_t requested, int64_t fileSize) {
  constexpr double kMostChunks = 9999;
  if (requested != kDefaultChunkSize) return requested;
  const auto perChunk = static_cast<int64_t>(std::ceil(static_cast<double>(fileSize) / kMostChunks));
  return std::max(kMinChunkSize, perChunk);
}

helpers::Result<void> checkSpaceID(const std::string& spaceID) {
  if (spaceID.empty() || helpers::ParseDecimalInt(spaceID)) return {};
  // Refused: a sign and digits only is a number too large, anything else no number.
  std::string_view digits = spaceID;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  const bool onlyDigits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  return Fail(Sprintf("invalid space ID \"%s\": %s", spaceID.c_str(),
                      onlyDigits ? "value out of range" : "not a decimal integer"));
}

}  // namespace zentrova
