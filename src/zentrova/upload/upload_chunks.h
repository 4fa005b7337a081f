#pragma once
// The chunk machinery of every upload: the chunk record, the bounded chunk
// queue between the reader and the workers, the reader, the workers and the
// store request of one chunk. Used by single-file, standard-input, folder,
// asset and portal-resource uploads.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "helpers/error.h"
#include "helpers/platform/io.h"
#include "helpers/terminal/live_writer.h"
#include "zentrova/upload/md5.h"
#include "zentrova/upload/upload_defaults.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

// One unit of work: the chunk's position (from 1) and where its `length`
// bytes are. Of a file that can be read again (a regular file on disk) a
// chunk is a range, [offset, offset + length) of `file`, read by the worker
// that sends it. Of a stream that cannot be read twice (standard input) it
// holds its bytes: the first `length` of a buffer of `ChunkSize` bytes.
struct uploadChunk {
  int64_t index = 0;
  size_t length = 0;
  helpers::ReadCloser* file = nullptr;  // a range of this file, not owned
  int64_t offset = 0;
  std::unique_ptr<char[]> buffer;       // or these bytes

  bool isRange() const { return file != nullptr; }
  // The bytes of a chunk that holds them.
  std::string_view data() const { return {buffer.get(), length}; }
};

// A bounded first-in-first-out queue of chunks. The reader is its only
// producer and closes it after the last chunk; workers consume it. For
// chunks that hold their bytes it also keeps the buffers of stored chunks
// for the reader to fill again, so an upload allocates at most as many
// buffers as are ever in use at once: queued or being filled (together at
// most the capacity) plus one per worker. Ranges need no buffer.
class ChunkQueue {
 public:
  ChunkQueue(size_t capacity, size_t bufferSize);

  // Waits until a chunk fits; the reader calls it before filling a buffer,
  // so a chunk is only read when it can be queued at once.
  void WaitForRoom();
  // Waits while the queue is full; false when it was closed meanwhile.
  bool Push(uploadChunk chunk);
  // Waits for the next chunk; nothing once the queue is closed and empty.
  std::optional<uploadChunk> Pop();
  void Close();

  // A buffer of `bufferSize` bytes: a returned one, or a new one.
  std::unique_ptr<char[]> TakeBuffer();
  void ReturnBuffer(std::unique_ptr<char[]> buffer);

  size_t capacity() const { return capacity_; }
  size_t bufferSize() const { return bufferSize_; }
  // Buffers ever allocated by TakeBuffer.
  size_t buffersAllocated() const;

 private:
  const size_t capacity_;
  const size_t bufferSize_;
  mutable std::mutex mu_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<uploadChunk> items_;
  std::vector<std::unique_ptr<char[]>> spare_;
  size_t allocated_ = 0;
  bool closed_ = false;
};

// The chunk queue of one upload: capacity NumRoutines, buffers of ChunkSize bytes.
std::unique_ptr<ChunkQueue> makeChunkPool(const ZTVClient& client);

// The total of one upload: the file's size from the start, or for standard
// input a placeholder until the reader stores what it read.
struct UploadTotal {
  std::atomic<int64_t> size{0};
};

// Told how many more bytes of an upload went out, from several workers at
// once: the file's line in the live block of a transfer of several files.
using BytesSent = std::function<void(int64_t)>;

// Told of each chunk the storage accepted: its index, length and MD5 digest
// (32 lower-case hexadecimal digits), from several workers at once.
using ChunkStored = std::function<void(int64_t index, int64_t length, const std::string& md5)>;

// Which chunks (by index) are already stored and are not to be sent.
using ChunkSkipped = std::function<bool(int64_t index)>;

// The workers of one upload and what they share. Wait() returns when every
// worker has ended. Destroying them closes the queue and waits, so no way
// out of an upload leaves a worker waiting on its queue (which must outlive
// the workers).
class UploadWorkers {
 public:
  UploadWorkers(ZTVClient& client, std::string fileID, ChunkQueue& queue, UploadTotal& total, bool withProgressBar,
                BytesSent onSent = {}, ChunkStored onStored = {}, int64_t alreadySent = 0);
  ~UploadWorkers();
  void Wait();
  // The first chunk failure: the upload's error.
  std::optional<helpers::Error> firstError();
  bool failed() const { return failed_.load(); }
  // Set once a chunk failed: the reader stops reading.
  const std::atomic<bool>& failedFlag() const { return failed_; }
  size_t count() const { return threads_.size(); }

 private:
  friend std::unique_ptr<UploadWorkers> initWaitGroup(ZTVClient&, const std::string&, ChunkQueue&, UploadTotal&,
                                                      bool, BytesSent, ChunkStored, int64_t);
  void Run();
  // Sends one chunk and counts its bytes.
  helpers::Result<void> Store(uploadChunk& chunk);

  ZTVClient& client_;
  std::string fileID_;
  ChunkQueue& queue_;
  UploadTotal& total_;
  bool progress_;
  BytesSent onSent_;
  ChunkStored onStored_;
  helpers::LiveWriter writer_;
  std::atomic<int64_t> totalSent_{0};
  std::atomic<bool> failed_{false};
  std::mutex errorMu_;
  std::optional<helpers::Error> error_;
  std::mutex progressMu_;
  int64_t shownSent_ = -1;
  std::vector<std::jthread> threads_;
};

// POSTs the create request and returns the new file's ID.
helpers::Result<std::string> createFileID(const ZTVClient& client, const std::string& url, std::string_view data);

// The number of workers for a total of `size` bytes: the smaller of
// NumRoutines and ceil(size / ChunkSize).
int64_t workerCount(const ZTVClient& client, int64_t size);

// Starts the workers (their number from the total as it stands now).
// `onSent` hears of the bytes as they go out, `onStored` of each chunk
// stored. An upload that continues an earlier one counts `alreadySent`
// bytes as sent from the start, and its progress line shows them at once.
std::unique_ptr<UploadWorkers> initWaitGroup(ZTVClient& client, const std::string& fileID, ChunkQueue& chunkPool,
                                             UploadTotal& size, bool withProgressBar, BytesSent onSent = {},
                                             ChunkStored onStored = {}, int64_t alreadySent = 0);

// Cuts `f` into chunks of ChunkSize bytes, queued in order; an empty input
// gives one empty chunk. A file that can be read again is cut into ranges of
// its present size without being read here; any other stream is read into
// the queue's buffers. Stores the number of bytes into `size` at the end.
// Stops early (no error) when `stop` becomes true; a read error is returned.
// The ranges of a file that `skip` names are left out (a stream is always
// sent whole).
helpers::Result<void> readAndChunk(helpers::ReadCloser& f, ChunkQueue& ch, UploadTotal& size,
                                   const std::atomic<bool>* stop = nullptr, const ChunkSkipped& skip = {});

// The address of the request for a chunk's signed address.
std::string uploadURLAddress(const ZTVClient& client, const std::string& id, int64_t index, const std::string& md5,
                             int64_t size);

// Computes the chunk's digest, asks for its signed address and sends its
// bytes there; returns the digest the storage accepted. A range is read for the digest, then again as the body (and
// again on a retry): if the file changed between the two, the storage
// refuses the body for its digest, or a shorter file fails the read.
// `onSent`, when set, hears of the chunk's bytes as its body is read out
// (each byte once, however often the PUT is tried).
helpers::Result<std::string> sendToStore(const ZTVClient& client, const std::string& id, const uploadChunk& chunk,
                                         const BytesSent& onSent = {});

// "     37.5% (48MiB / 128MiB)\n"; a total not known yet (fewer bytes than
// already sent) shows the sent count alone.
std::string progressLine(int64_t sent, int64_t total);

// The chunk size of a single-file upload: with the default (64 MiB) asked
// for, the file goes in at most 9,999 chunks of at least kMinChunkSize
// bytes; any other value is kept as given.
int64_t singleFileChunkSize(int64_t requested, int64_t fileSize);

// A space ID must be a decimal integer (a leading sign allowed) when given.
helpers::Result<void> checkSpaceID(const std::string& spaceID);

}  // namespace zentrova
