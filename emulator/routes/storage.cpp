// The storage side of files: signed storage addresses, the PUT of a chunk,
// the assembly of the chunks when a file closes, and the GET of its bytes.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "store/blob.h"
#include "emu_impl.h"

namespace zemu {

namespace fs = std::filesystem;

namespace {

// The limit is inclusive: a chunk of exactly this size is accepted.
constexpr int64_t kMaxChunkSize = 4294967296LL;  // 4 GiB
// ApiUploadUrl tells the client to send this header with the value below, and StoragePut refuses a
// chunk without it, so both must use these constants.
const char* kStorageClassHeader = "x-ztv-storage-class";
const char* kStorageClass = "STANDARD";

// Percent-encodes a name for the last segment of a storage address; names
// made only of dots are encoded whole so that no client folds them away as
// "." or ".." path segments.
std::string NameSegment(const std::string& name) {
  // The download route expects a last segment, so an empty name still needs some text there.
  if (name.empty()) return "download";
  // True when the name holds nothing but dots: ".." becomes "%2E%2E", while "a.b" goes on to the
  // normal encoding.
  if (name.find_first_not_of('.') == std::string::npos) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) out += "%2E";
    return out;
  }
  return util::PercentEncodeSegment(name);
}

// Whether an If-Range value names the content being served: the same
// strong tag, or the same date. A weak tag never matches.
bool IfRangeMatches(const std::string& value, const std::string& etag, const std::string& lastModified) {
  if (value.starts_with("W/")) return false;
  if (value.starts_with("\"")) return value == etag;
  // Dates are compared as text, so the same moment written in another form doesn't match.
  return value == lastModified;
}

// Writes a file on a helper thread, so that receiving a body (TLS, digest)
// and writing it to disk run side by side. At most three buffers of 1 MiB
// exist at any time.
class PipelinedWriter {
 public:
  // Starts with one buffer being filled and two free. The descriptor stays the caller's, who must
  // close it only after Finish. The thread starts last, when all the members it uses are ready.
  explicit PipelinedWriter(int fd) : fd_(fd) {
    for (int i = 0; i < 3; ++i) {
      auto buf = std::make_unique<std::vector<char>>();
      buf->reserve(kBufferSize);
      free_.push_back(std::move(buf));
    }
    current_ = std::move(free_.back());
    free_.pop_back();
    thread_ = std::thread([this] { Run(); });
  }
  // Joins the thread even when an exception leaves the scope, as destroying a running std::thread
  // would end the process.
  ~PipelinedWriter() { Finish(); }
  // The thread holds `this`, so the object must stay where it is.
  PipelinedWriter(const PipelinedWriter&) = delete;
  PipelinedWriter& operator=(const PipelinedWriter&) = delete;

  // Splits the data at buffer borders. With 1,000,000 bytes already held, 100,000 more are cut
  // into 48,576, which fill the buffer and send it off, and 51,424 for the next one. A failed
  // write isn't reported here but by Finish.
  void Append(const char* data, size_t size) {
    while (size > 0) {
      size_t k = std::min(size, kBufferSize - current_->size());
      current_->insert(current_->end(), data, data + k);
      data += k;
      size -= k;
      if (current_->size() == kBufferSize) Submit();
    }
  }

  // Writes what is left and waits for the writer; true when every write succeeded.
  bool Finish() {
    // Lets the destructor call Finish again after the caller has: the second call just returns the
    // result.
    if (!finished_) {
      if (!current_->empty()) Submit();
      {
        // Set under the lock, so the writer cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard<std::mutex> lock(mu_);
        done_ = true;
      }
      cv_.notify_all();
      thread_.join();
      finished_ = true;
    }
    return ok_;
  }

 private:
  static constexpr size_t kBufferSize = 1 << 20;

  // Hands the full buffer to the writer and waits for a free one. That wait is what slows the
  // receiver down to the speed of the disk and bounds the memory used.
  void Submit() {
    std::unique_lock<std::mutex> lock(mu_);
    full_.push_back(std::move(current_));
    cv_.notify_all();
    cv_.wait(lock, [this] { return !free_.empty(); });
    current_ = std::move(free_.back());
    free_.pop_back();
    // Empties the buffer but keeps its capacity, so it is filled again without allocating.
    current_->clear();
  }

  // The lock is held except during the disk writes, so the receiver can queue a buffer meanwhile.
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return !full_.empty() || done_; });
      // Tested on the queue and not on `done_`, so buffers queued before Finish are still written.
      if (full_.empty()) return;
      std::unique_ptr<std::vector<char>> buf = std::move(full_.front());
      full_.pop_front();
      lock.unlock();
      size_t done = 0;
      // A write may take only part of the buffer, hence the loop. After a failure later buffers
      // skip it but still return to `free_`, or Submit would wait forever.
      while (ok_ && done < buf->size()) {
        ssize_t n = ::write(fd_, buf->data() + done, buf->size() - done);
        if (n <= 0) ok_ = false;
        else done += static_cast<size_t>(n);
      }
      lock.lock();
      free_.push_back(std::move(buf));
      cv_.notify_all();
    }
  }

  int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  // First in, first out: this order is the order of the bytes in the file.
  std::deque<std::unique_ptr<std::vector<char>>> full_;
  std::vector<std::unique_ptr<std::vector<char>>> free_;
  std::unique_ptr<std::vector<char>> current_;
  bool done_ = false;
  // Used only by the thread that owns the writer, so it needs no lock, unlike `done_`.
  bool finished_ = false;
  // Atomic because the writer reads and sets it while not holding the lock.
  std::atomic<bool> ok_{true};
  std::thread thread_;
};

}  // namespace

// ---------------------------------------------------------------- signed addresses

std::string Emulator::Impl::StorageBase() const {
  // A configured address is used as it stands, with no port added. The callers append paths that
  // begin with "/", so it should not end in one.
  if (!opt.storageUrl.empty()) return opt.storageUrl;
  std::string host = opt.storageHost.empty() ? opt.listenAddress : opt.storageHost;
  return "https://" + util::HostPort(host, port);
}

// Signs the method, file, index, size, MD5 and expiry. StoragePut rebuilds the same text from the
// address, so a change to the fields, their order or the line breaks must be made in both.
std::string Emulator::Impl::SignUpload(const std::string& uid, int64_t index, int64_t size, const std::string& md5) const {
  int64_t expires = util::SecondsFromNow(opt.signedUrlTtlSeconds);
  std::string canonical = "PUT\n" + uid + "\n" + std::to_string(index) + "\n" + std::to_string(size) + "\n" + md5 +
                          "\n" + std::to_string(expires);
  std::string sig = util::HmacSha256Hex(secret, canonical);
  return StorageBase() + "/storage/upload/" + util::PercentEncodeSegment(uid) + "/" + std::to_string(index) +
         "?expires=" + std::to_string(expires) + "&md5=" + md5 + "&size=" + std::to_string(size) + "&signature=" + sig;
}

// The signature covers the encoded name segment, not the plain name, because StorageGet checks the
// segment just as it arrives. The name isn't compared with the record there, so an address
// outlives a change of name.
std::string Emulator::Impl::SignDownload(const NodeRec& n, int64_t ttlSeconds) const {
  int64_t expires = util::SecondsFromNow(ttlSeconds);
  std::string seg = NameSegment(n.name);
  std::string sig = util::HmacSha256Hex(secret, "GET\n" + n.uid + "\n" + seg + "\n" + std::to_string(expires));
  return StorageBase() + "/storage/download/" + std::to_string(expires) + "/" + sig + "/" +
         util::PercentEncodeSegment(n.uid) + "/" + seg;
}

// Checks the chunk's description and signs it. The index, size and MD5 promised here are what
// StoragePut later holds the body to.
void ApiUploadUrl(Emulator::Impl& impl, Ctx& c) {
  const std::string& uid = c.captures[0];
  for (const char* name : {"index", "md5", "size"}) {
    if (!c.HasParam(name)) Fail(400, "MissingParameter", std::string("Query parameter '") + name + "' is required");
  }
  auto index = util::ParseInt(c.Param("index"));
  auto size = util::ParseInt(c.Param("size"));
  // Lowered before signing, so digits in upper case are accepted and the address carries one form.
  std::string md5 = util::ToLower(c.Param("md5"));
  if (!index || *index < 1) Fail(400, "InvalidParameter", "'index' must be a positive integer");
  if (!size || *size < 0) Fail(400, "InvalidParameter", "'size' must be a non-negative integer");
  if (*size > kMaxChunkSize) Fail(400, "InvalidParameter", "'size' exceeds the largest chunk of 4 GiB");
  if (!util::IsHex32(md5)) Fail(400, "InvalidParameter", "'md5' must be 32 hexadecimal digits");
  std::lock_guard<std::mutex> lock(impl.mu);
  const NodeRec* n = impl.FindFile(uid);
  if (n == nullptr) Fail(404, "NotFound", "File " + uid + " not found");
  // A file that is "closing" is refused too, since its list of chunks is already settled.
  if (n->state != "open") Fail(409, "FileNotOpen", "File " + uid + " is " + n->state + ", not open");
  c.ReplyJson(200, json{{"url", impl.SignUpload(uid, *index, *size, md5)},
                        {"expires", util::SecondsFromNow(impl.opt.signedUrlTtlSeconds)},
                        {"headers", {{"Content-Type", "application/octet-stream"}, {kStorageClassHeader, kStorageClass}}}});
}

// ---------------------------------------------------------------- uploads and assembly

void StoragePut(Emulator::Impl& impl, Ctx& c) {
  // The signature, expiry and headers are checked before the body is read, so a bad request costs
  // no disk space. The body goes to a temporary file that becomes the chunk only when its size and
  // digest agree with the address.
  const std::string& uid = c.captures[0];
  auto index = util::ParseInt(c.captures[1]);
  auto size = util::ParseInt(c.Param("size"));
  auto expires = util::ParseInt(c.Param("expires"));
  std::string md5 = c.Param("md5");
  std::string sig = c.Param("signature");
  if (!index || !size || !expires || md5.empty() || sig.empty()) {
    Fail(403, "AccessDenied", "The storage address is not signed");
  }
  // Must match the text in SignUpload byte for byte.
  std::string canonical = "PUT\n" + uid + "\n" + std::to_string(*index) + "\n" + std::to_string(*size) + "\n" + md5 +
                          "\n" + std::to_string(*expires);
  if (!util::ConstantTimeEqual(util::HmacSha256Hex(impl.secret, canonical), sig)) {
    Fail(403, "SignatureDoesNotMatch", "The signature of the storage address does not match");
  }
  // Comes after the signature check, so the expiry is known to be the signed one. The second of
  // expiry itself is still accepted.
  if (util::NowSeconds() > *expires) Fail(403, "ExpiredSignature", "The storage address has expired");
  std::string type = c.req.get_header_value("Content-Type");
  if (type != "application/octet-stream") {
    Fail(400, "MissingHeader", "The header Content-Type: application/octet-stream prescribed for this address is missing");
  }
  if (c.req.get_header_value(kStorageClassHeader) != kStorageClass) {
    Fail(400, "MissingHeader", std::string("The header ") + kStorageClassHeader + ": " + kStorageClass +
                                   " prescribed for this address is missing");
  }
  // A request may come without this header, as with chunked transfer. Its size is then checked
  // only after the body has been read.
  if (c.req.has_header("Content-Length")) {
    auto length = util::ParseInt(c.req.get_header_value("Content-Length"));
    if (!length || *length != *size) {
      Fail(400, "BadContentLength", "Content-Length " + c.req.get_header_value("Content-Length") +
                                        " differs from the signed size " + std::to_string(*size));
    }
  }
  {
    // An early check that spares receiving a body for nothing. The lock isn't kept while the body
    // arrives, so the state is tested again afterwards.
    std::lock_guard<std::mutex> lock(impl.mu);
    const NodeRec* n = impl.FindFile(uid);
    if (n == nullptr) Fail(404, "NotFound", "File " + uid + " not found");
    if (n->state != "open") Fail(409, "FileNotOpen", "File " + uid + " is " + n->state + ", not open");
  }

  std::string dir = impl.ChunkDir(uid);
  std::error_code ec;
  // An error here is not looked at: if the folder is missing, opening the file below fails.
  fs::create_directories(dir, ec);
  // The random part keeps two PUTs of the same chunk from writing into one file. Lying in the
  // chunk's own folder, the file can be put in place by a plain rename.
  std::string tmp = dir + "/" + std::to_string(*index) + ".part-" + util::RandomHex(6);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail(500, "InternalServerError", "cannot store the chunk");
  int64_t stored = 0;
  bool readOk;
  bool writeOk;
  {
    PipelinedWriter writer(fd);
    readOk = c.ReadBody([&](const char* data, size_t len) {
      // Bytes beyond the signed size are counted but not stored.
      size_t keep = stored < *size ? static_cast<size_t>(std::min<int64_t>(*size - stored, static_cast<int64_t>(len))) : 0;
      if (keep > 0) {
        writer.Append(data, keep);
        stored += static_cast<int64_t>(keep);
      }
      return true;
    });
    // Waits for the last buffer, so the descriptor is no longer in use when it is closed.
    writeOk = writer.Finish();
  }
  // Some file systems report a failed write only on close, so this counts as a write error.
  if (::close(fd) != 0) writeOk = false;
  // Each failure from here on must call this before Fail, or the temporary file stays in the
  // folder.
  auto discard = [&] { fs::remove(tmp, ec); };
  if (!readOk) {
    discard();
    Fail(400, "IncompleteBody", "The chunk's body ended early");
  }
  if (!writeOk) {
    discard();
    Fail(500, "InternalServerError", "cannot store the chunk");
  }
  // Catches a body that is too long as well as one that is too short.
  if (c.bodySize != *size) {
    discard();
    Fail(400, "BadContentLength", "Received " + std::to_string(c.bodySize) + " bytes; the address was signed for " +
                                      std::to_string(*size));
  }
  std::string actual = c.bodyMd5.HexDigest();
  if (actual != util::ToLower(md5)) {
    discard();
    Fail(400, "BadDigest", "The chunk's MD5 " + actual + " differs from the signed " + md5);
  }
  // The state check, the rename and the record of the chunk share one lock. CloseFileCommon
  // changes the state under the same lock, so a close cannot begin between them.
  std::lock_guard<std::mutex> lock(impl.mu);
  const NodeRec* n = impl.FindFile(uid);
  if (n == nullptr || n->state != "open") {
    discard();
    Fail(409, "FileNotOpen", "File " + uid + " is no longer open");
  }
  // Replaces an earlier upload of the same index, whose record is overwritten below.
  fs::rename(tmp, dir + "/" + std::to_string(*index), ec);
  if (ec) {
    discard();
    Fail(500, "InternalServerError", "cannot store the chunk: " + ec.message());
  }
  impl.EditNodeLocked(*n).chunks[*index] = Chunk{*size, actual};
  c.res.status = 200;
  c.res.set_header("ETag", "\"" + actual + "\"");
}

// Expects the file to be "closing", which keeps StoragePut from adding or replacing chunks. The
// lock is held just to copy the list, and errors are returned as text so that CloseFileCommon can
// reopen the file.
std::expected<void, std::string> Emulator::Impl::AssembleFile(const std::string& uid) {
  std::vector<BlobPart> parts;
  {
    std::lock_guard<std::mutex> lock(mu);
    const NodeRec* n = FindFile(uid);
    if (n == nullptr) return std::unexpected("file removed while closing");
    for (const auto& [index, chunk] : n->chunks) parts.push_back({std::to_string(index), chunk.size});
  }
  const std::string dir = ChunkDir(uid);
  // All the chunks are checked before any is moved, so a missing or short one leaves everything in
  // place.
  for (const auto& part : parts) {
    std::error_code ec;
    const auto size = fs::file_size(dir + "/" + part.name, ec);
    if (ec || static_cast<int64_t>(size) != part.size) return std::unexpected("chunk " + part.name + " of " + uid + " cannot be read");
  }
  std::error_code ec;
  fs::remove_all(BlobPath(uid), ec);  // left by a close that was cut short
  // A single chunk becomes the stored file itself and needs no manifest. Its folder stays behind
  // for CloseFileCommon to have removed.
  if (parts.size() == 1) {
    fs::rename(dir + "/" + parts[0].name, BlobPath(uid), ec);
    if (ec) return std::unexpected("cannot store the file: " + ec.message());
    return {};
  }
  // The chunks stay as they are, listed in order by a manifest, and their
  // folder becomes the file's stored bytes: nothing is copied. Pieces of
  // PUTs that never completed are not part of the file.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // Compares whole names: with a chunk 2 in the list, "2" stays and a leftover "2.part-..."
    // goes.
    if (std::none_of(parts.begin(), parts.end(), [&](const BlobPart& p) { return p.name == name; })) {
      std::error_code ignored;
      fs::remove(entry.path(), ignored);
    }
  }
  // Written before the rename, so the folder never stands at the blob's path without its manifest.
  if (auto written = WriteManifest(dir, parts); !written) return written;
  fs::rename(dir, BlobPath(uid), ec);
  if (ec) return std::unexpected("cannot store the file: " + ec.message());
  return {};
}

// Works in three steps: mark the file "closing" under the lock, move the bytes without it, then
// record the result under the lock again. The caller must not hold `mu`, which is taken here and
// in AssembleFile.
void Emulator::Impl::CloseFileCommon(Ctx& c, const std::string& uid) {
  {
    std::lock_guard<std::mutex> lock(mu);
    const NodeRec* n = FindFile(uid);
    if (n == nullptr) Fail(404, "NotFound", "File " + uid + " not found");
    // Closing a closed file succeeds, so a client may repeat the request.
    if (n->state == "closed") {
      c.ReplyJson(200, json{{"id", uid}, {"state", "closed"}});
      return;
    }
    if (n->state != "open") Fail(409, "FileBusy", "File " + uid + " is being closed");
    if (n->chunks.empty()) Fail(422, "NoChunks", "File " + uid + " has no uploaded chunks");
    // The indexes must run from 1 without a gap: with chunks 1, 2 and 4, the third round expects
    // 3, finds 4 and reports chunk 3 as missing.
    int64_t expected = 1;
    for (const auto& [index, chunk] : n->chunks) {
      if (index != expected) Fail(422, "MissingChunk", "Chunk " + std::to_string(expected) + " of " + uid + " is missing");
      ++expected;
    }
    // From here on StoragePut refuses chunks, and a second close gets "FileBusy".
    EditNodeLocked(*n).state = "closing";
  }
  // A restart settles a close cut short by what the state file says: it must
  // say "closing", with every chunk, before the chunks are moved.
  stateFiles.Persist();
  // Runs without the lock, so other requests aren't held up by the disk.
  const auto assembled = AssembleFile(uid);
  {
    std::lock_guard<std::mutex> lock(mu);
    // Looked up again, as the file may have been removed while the lock was free.
    const NodeRec* n = FindFile(uid);
    if (n == nullptr) Fail(404, "NotFound", "File " + uid + " was removed");
    NodeRec& closing = EditNodeLocked(*n);
    if (!assembled) {
      // The chunks stay recorded, so the client can upload a bad one again and repeat the close.
      closing.state = "open";
      Fail(500, "InternalServerError", assembled.error());
    }
    int64_t total = 0;
    for (const auto& [index, chunk] : closing.chunks) total += chunk.size;
    closing.state = "closed";
    closing.size = total;
    // Both times are kept: Last-Modified is made from the seconds, the delay of portal links
    // counts from the milliseconds, and ContentTag uses both.
    closing.closedAt = util::NowSeconds();
    closing.closedAtMs = NowMicros() / 1000;
    closing.chunks.clear();
    // The chunks go only once the state file no longer names them.
    RemoveWhenSavedLocked(ChunkDir(uid));
  }
  c.ReplyJson(200, json{{"id", uid}, {"state", "closed"}});
}

// ---------------------------------------------------------------- downloads

std::string Emulator::Impl::ContentTag(const NodeRec& n) const {
  // Names the stored content: the file and the moment its content was
  // stored (a replacement always moves that moment on).
  const std::string of = n.uid + "\n" + std::to_string(n.closedAt) + "\n" + std::to_string(n.closedAtMs) + "\n" +
                         std::to_string(n.size);
  // The quotes make it a strong tag, the form that IfRangeMatches compares. 32 hexadecimal digits
  // keep 128 bits of the digest.
  return "\"" + util::HmacSha256Hex(secret, of).substr(0, 32) + "\"";
}

// Writes the new bytes beside the old ones without the lock, then swaps them under it. The caller
// must not hold `mu`.
void Emulator::Impl::ReplaceContent(const std::string& uid, const std::string& bytes) {
  {
    std::lock_guard<std::mutex> lock(mu);
    const NodeRec* n = FindFile(uid);
    if (n == nullptr || n->state != "closed") Fail(404, "NotFound", "File " + uid + " not found");
  }
  const std::string tmp = BlobPath(uid) + ".replace";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) Fail(500, "InternalServerError", "cannot write " + tmp);
  }
  std::lock_guard<std::mutex> lock(mu);
  const NodeRec* n = FindFile(uid);
  std::error_code ec;
  // The file may have been removed during the write, in which case the new bytes are dropped.
  if (n == nullptr || n->state != "closed") {
    fs::remove(tmp, ec);
    Fail(404, "NotFound", "File " + uid + " not found");
  }
  // The stored bytes may be a folder of chunks: it goes whole.
  fs::remove_all(BlobPath(uid), ec);
  // The old bytes had to go first, because a file cannot be renamed onto a folder.
  fs::rename(tmp, BlobPath(uid), ec);
  if (ec) Fail(500, "InternalServerError", "cannot store " + uid + ": " + ec.message());
  NodeRec& edited = EditNodeLocked(*n);
  edited.size = static_cast<int64_t>(bytes.size());
  // Never earlier than before, even if the clock was set back.
  edited.closedAt = std::max(util::NowSeconds(), edited.closedAt);
  // Moves on by at least 1 ms: if the old time and the clock both say 5000, it becomes 5001.
  // ContentTag therefore changes even for a replacement of equal size within the same moment.
  edited.closedAtMs = std::max(NowMicros() / 1000, edited.closedAtMs + 1);
}

// Checks the address, opens the bytes, then leaves the sending to a provider that the server
// library calls after this handler has returned.
void StorageGet(Emulator::Impl& impl, Ctx& c) {
  auto expires = util::ParseInt(c.captures[0]);
  const std::string& sig = c.captures[1];
  const std::string& uid = c.captures[2];
  // The last segment of the path, taken as it arrived because SignDownload signed it in encoded
  // form.
  const std::string& rawName = c.segments[5];
  if (!expires) Fail(403, "AccessDenied", "The storage address is not signed");
  std::string canonical = "GET\n" + uid + "\n" + rawName + "\n" + std::to_string(*expires);
  if (!util::ConstantTimeEqual(util::HmacSha256Hex(impl.secret, canonical), sig)) {
    Fail(403, "SignatureDoesNotMatch", "The signature of the storage address does not match");
  }
  if (util::NowSeconds() > *expires) Fail(403, "ExpiredSignature", "The storage address has expired");
  // Shared with the provider below, which keeps the blob open until the response is finished.
  std::shared_ptr<Blob> blob;
  std::string name, etag, lastModified;
  {
    // The tag, date and blob are taken under one lock. ReplaceContent swaps the bytes under the
    // same lock, so a response cannot carry the tag of one content and the bytes of another.
    std::lock_guard<std::mutex> lock(impl.mu);
    const NodeRec* n = impl.FindFile(uid);
    if (n == nullptr || n->state != "closed") Fail(404, "NotFound", "File " + uid + " not found");
    name = n->name;
    etag = impl.ContentTag(*n);
    lastModified = util::HttpDate(n->closedAt);
    auto opened = Blob::Open(impl.BlobPath(uid));
    if (!opened) Fail(500, "InternalServerError", "The stored bytes of " + uid + " are missing");
    blob = std::make_shared<Blob>(std::move(*opened));
  }
  const int64_t size = blob->size();
  // A range of other content than the client holds would mix two files:
  // an If-Range that does not match gets the whole body. The server library
  // cuts the ranges it parsed, so they are dropped from the request it
  // owns (and hands to the handler as const).
  if (!c.req.ranges.empty() && c.req.has_header("If-Range") &&
      !IfRangeMatches(c.req.get_header_value("If-Range"), etag, lastModified)) {
    const_cast<httplib::Request&>(c.req).ranges.clear();
  }
  // Ranges are cut by the server library, which wants 206 for them.
  c.res.status = c.req.ranges.empty() ? 200 : 206;
  c.res.set_header("ETag", etag);
  c.res.set_header("Last-Modified", lastModified);
  // Uses the name in the record, not the one in the address, and encodes it so that characters
  // outside ASCII survive.
  c.res.set_header("Content-Disposition", "attachment; filename*=UTF-8''" + util::PercentEncodeSegment(name));
  // An empty file gets a plain empty body and needs no provider.
  if (size == 0) {
    c.res.set_content("", "application/octet-stream");
    return;
  }
  // A negative value means that the connection isn't dropped on purpose.
  int64_t limit = c.dropAfter;
  int stallMs = c.stallMs;
  int sock = c.SocketFd();
  // One buffer serves all calls of the provider. It is shared because the provider outlives this
  // function.
  auto buffer = std::make_shared<std::vector<char>>(512 * 1024);
  // Called again and again with the next offset until the length asked for is sent. Each call
  // sends one piece of at most 512 KiB.
  c.res.set_content_provider(static_cast<size_t>(size), "application/octet-stream",
                             [&impl, blob, buffer, limit, stallMs, sock](size_t offset, size_t length,
                                                                        httplib::DataSink& sink) {
                               size_t want = std::min(length, buffer->size());
                               if (limit >= 0) {
                                 // The limit is compared with the position in the file. With a
                                 // limit of 700,000 a full download sends 524,288 bytes, then
                                 // 175,712, and is cut on the third call. A range that starts
                                 // beyond the limit is cut at once.
                                 if (offset >= static_cast<size_t>(limit)) {
                                   if (stallMs > 0) util::StallConnection(sock, stallMs, impl.running);
                                   // Ends both directions, so the client sees the connection break
                                   // before the promised length has arrived.
                                   if (sock >= 0) shutdown(sock, SHUT_RDWR);
                                   return false;
                                 }
                                 want = std::min(want, static_cast<size_t>(limit) - offset);
                               }
                               // May give fewer bytes than wanted; the next call then goes on from
                               // there. An error or an early end stops the response.
                               ssize_t n = blob->ReadAt(buffer->data(), want, static_cast<int64_t>(offset));
                               if (n <= 0) return false;
                               return sink.write(buffer->data(), static_cast<size_t>(n));
                             });
  c.providerSet = true;
}

// The order of the `*` parts fixes what the handlers find in `c.captures`: file and index for an
// upload; expiry, signature, file and name for a download. It must agree with the addresses that
// SignUpload and SignDownload build.
void AddStorageRoutes(RouteTable& api) {
  api.Add("GET", "/api/v2/files/*/upload-url", ApiUploadUrl);
  api.Add("PUT", "/storage/upload/*/*", StoragePut);
  api.Add("GET", "/storage/download/*/*/*/*", StorageGet);
}

}  // namespace zemu
