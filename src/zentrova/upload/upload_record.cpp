/*
 * Names, writes and reads back the JSON record from which a later run continues an upload. The
 * identity gives the record its file name, by hashing the destination and the local path, and the
 * arithmetic that cuts a file size into chunks. Decoding refuses the whole text at the first
 * member that is missing, mistyped or out of range, and checks each chunk against that same
 * arithmetic. Encoder and decoder share no member table, so a change to one has to be made in the
 * other too.
 */
#include "zentrova/upload/upload_record.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "helpers/json/json_text.h"
#include "zentrova/upload/md5.h"

namespace zentrova {

namespace {

// The decoder refuses any other number, so raising it makes the records already on disk
// unreadable.
constexpr int kRecordVersion = 1;
constexpr std::string_view kRecordSuffix = ".json";

bool isLowerHex(std::string_view text, size_t length) {
  return text.size() == length &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The member `name` of `object` when it has the JSON type `type`.
const nlohmann::json* member(const nlohmann::json& object, const char* name, nlohmann::json::value_t type) {
  // The type must match exactly: the JSON library keeps signed and unsigned integers as different
  // types. The pointer returned points into `object` and lives no longer than it.
  auto it = object.find(name);
  if (it == object.end() || it->type() != type) return nullptr;
  return &*it;
}

bool readText(const nlohmann::json& object, const char* name, std::string& out) {
  const nlohmann::json* value = member(object, name, nlohmann::json::value_t::string);
  if (!value) return false;
  out = value->get<std::string>();
  return true;
}

// A non-negative integer (the JSON library reads those as unsigned).
template <class Int>
bool readCount(const nlohmann::json& object, const char* name, Int& out) {
  const nlohmann::json* value = member(object, name, nlohmann::json::value_t::number_unsigned);
  if (!value) return false;
  const uint64_t n = value->get<uint64_t>();
  // Checked before the cast, which would otherwise change the value: 3000000000 is refused for a
  // 32-bit int.
  if (n > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return false;
  out = static_cast<Int>(n);
  return true;
}

}  // namespace

// Rounds up: 100 bytes in chunks of 64 give (100 + 63) / 64 = 2. A size of 0 gives no chunks.
int64_t UploadIdentity::chunkCount() const {
  if (chunkSize <= 0) return 0;
  return (stamp.size + chunkSize - 1) / chunkSize;
}

// For 100 bytes in chunks of 64, chunk 2 has min(64, 100 - 64) = 36 bytes. The index must lie in 1
// to chunkCount(); past that the result is zero or negative.
int64_t UploadIdentity::chunkLength(int64_t index) const {
  return std::min(chunkSize, stamp.size - (index - 1) * chunkSize);
}

// Size, time, chunk size and parent job stay out of the hash, so a changed file still finds its
// old record and only comparing identities tells them apart.
std::string UploadIdentity::recordName() const {
  // Fields joined by a byte none of them can hold in a request or a path.
  Md5 digest;
  for (const std::string* part : {&server, &scope, &spaceID, &folderID, &path}) {
    digest.Update(part->data(), part->size());
    // Without a separator the fields "ab", "c" and "a", "bc" would give the same name.
    digest.Update("", 1);
  }
  auto hex = digest.HexDigest();
  return (hex ? *hex : std::string(32, '0')) + std::string(kRecordSuffix);
}

std::string lockFileName(std::string_view recordName) {
  if (recordName.ends_with(kRecordSuffix)) recordName.remove_suffix(kRecordSuffix.size());
  return std::string(recordName) + ".lock";
}

bool isLockFileName(std::string_view name) {
  constexpr std::string_view kLockSuffix = ".lock";
  return name.size() == 32 + kLockSuffix.size() && name.ends_with(kLockSuffix) && isLowerHex(name.substr(0, 32), 32);
}

bool isRecordFileName(std::string_view name) {
  if (name.starts_with('.')) {
    // ".<record name>.tmp-<random>"
    const size_t tmp = name.find(".tmp-");
    // The part between the leading dot and ".tmp-" must itself be a record name.
    return tmp != std::string_view::npos && isRecordFileName(name.substr(1, tmp - 1));
  }
  return name.size() == 32 + kRecordSuffix.size() && name.ends_with(kRecordSuffix) &&
         isLowerHex(name.substr(0, 32), 32);
}

std::string encodeUploadRecord(const UploadRecord& record) {
  const UploadIdentity& id = record.identity;
  nlohmann::ordered_json out;
  out["version"] = kRecordVersion;
  out["server"] = id.server;
  out["scope"] = id.scope;
  out["space_id"] = id.spaceID;
  out["folder_id"] = id.folderID;
  // Null stands for no parent job, which keeps it distinct from an empty string; the decoder
  // requires the member either way.
  out["parent_job"] = id.parentJob ? nlohmann::ordered_json(*id.parentJob) : nlohmann::ordered_json();
  out["path"] = id.path;
  out["size"] = id.stamp.size;
  out["mtime_ns"] = id.stamp.modifiedNs;
  out["device"] = id.stamp.device;
  out["inode"] = id.stamp.inode;
  out["chunk_size"] = id.chunkSize;
  out["file_id"] = record.fileID;
  nlohmann::ordered_json chunks = nlohmann::ordered_json::array();
  for (const auto& c : record.chunks) {
    nlohmann::ordered_json chunk;
    chunk["index"] = c.index;
    chunk["size"] = c.size;
    chunk["md5"] = c.md5;
    chunks.push_back(std::move(chunk));
  }
  out["chunks"] = std::move(chunks);
  return helpers::EncodeJSON(out) + "\n";
}

size_t maxRecordSize(const UploadIdentity& identity) {
  constexpr size_t kFixedPart = size_t{64} << 10;
  // {"index":N,"size":N,"md5":"<32 digits>"}, with the comma: under 100 bytes.
  constexpr size_t kPerChunk = 128;
  const auto chunks = static_cast<uint64_t>(std::max<int64_t>(identity.chunkCount(), 0));
  // Tested by division, so the product below cannot overflow. Two chunks give 65536 + 2 * 128 =
  // 65792 bytes.
  if (chunks > (std::numeric_limits<size_t>::max() - kFixedPart) / kPerChunk) return std::numeric_limits<size_t>::max();
  return kFixedPart + kPerChunk * static_cast<size_t>(chunks);
}

std::optional<UploadRecord> decodeUploadRecord(std::string_view text) {
  auto decoded = helpers::DecodeJSON(text);
  if (!decoded || !decoded->is_object()) return std::nullopt;
  const nlohmann::json& in = *decoded;
  int version = 0;
  if (!readCount(in, "version", version) || version != kRecordVersion) return std::nullopt;

  UploadRecord record;
  UploadIdentity& id = record.identity;
  if (!readText(in, "server", id.server) || !readText(in, "scope", id.scope) ||
      !readText(in, "space_id", id.spaceID) || !readText(in, "folder_id", id.folderID) ||
      !readText(in, "path", id.path) || !readText(in, "file_id", record.fileID)) {
    return std::nullopt;
  }
  auto parent = in.find("parent_job");
  if (parent == in.end()) return std::nullopt;
  if (parent->is_string()) {
    id.parentJob = parent->get<std::string>();
  } else if (!parent->is_null()) {
    return std::nullopt;
  }
  if (!readCount(in, "size", id.stamp.size) || !readCount(in, "device", id.stamp.device) ||
      !readCount(in, "inode", id.stamp.inode) || !readCount(in, "chunk_size", id.chunkSize)) {
    return std::nullopt;
  }
  // A time before 1970 is negative.
  const nlohmann::json* mtime = member(in, "mtime_ns", nlohmann::json::value_t::number_integer);
  // The library reads a non-negative number as unsigned, so both types are tried.
  if (!mtime) mtime = member(in, "mtime_ns", nlohmann::json::value_t::number_unsigned);
  constexpr auto kLatest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (!mtime || (mtime->is_number_unsigned() && mtime->get<uint64_t>() > kLatest)) return std::nullopt;
  id.stamp.modifiedNs = mtime->get<int64_t>();
  // Must come before chunkCount() and chunkLength(), which rely on positive values here.
  if (id.chunkSize <= 0 || id.stamp.size <= 0) return std::nullopt;

  const nlohmann::json* chunks = member(in, "chunks", nlohmann::json::value_t::array);
  // Without a file ID the run asked for its file and never heard of it: no chunk went out.
  if (!chunks || (record.fileID.empty() && !chunks->empty())) return std::nullopt;
  const int64_t count = id.chunkCount();
  // One slot more than there are chunks, so that an index from 1 is used directly.
  std::vector<bool> seen(static_cast<size_t>(count) + 1, false);
  for (const auto& c : *chunks) {
    if (!c.is_object()) return std::nullopt;
    RecordedChunk chunk;
    if (!readCount(c, "index", chunk.index) || !readCount(c, "size", chunk.size) || !readText(c, "md5", chunk.md5)) {
      return std::nullopt;
    }
    // The range is tested first because the index then subscripts `seen`, which catches
    // duplicates.
    if (chunk.index < 1 || chunk.index > count || seen[static_cast<size_t>(chunk.index)]) return std::nullopt;
    if (chunk.size != id.chunkLength(chunk.index) || !isLowerHex(chunk.md5, 32)) return std::nullopt;
    seen[static_cast<size_t>(chunk.index)] = true;
    record.chunks.push_back(std::move(chunk));
  }
  // The text may list chunks in any order; the record holds them by index.
  std::sort(record.chunks.begin(), record.chunks.end(),
            [](const RecordedChunk& a, const RecordedChunk& b) { return a.index < b.index; });
  return record;
}

}  // namespace zentrova
