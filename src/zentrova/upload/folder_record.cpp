/*
 * Writes and reads back the line-based record that lets a repeated folder upload continue. The
 * encoders turn the command's identity and each event into one JSON line; decodeFolderUploadRecord
 * compares the header and replays the events through applyEvent into a FolderUploadState.
 * FolderUploadRecord::Open takes the lock, reads that state and opens the file for appending, Note
 * adds lines during the upload, and Finish removes the record. An encoder and its branch in
 * applyEvent must agree on key names, since a line that applyEvent refuses ends the replay there.
 */
#include "zentrova/upload/folder_record.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <nlohmann/json.hpp>

#include "helpers/json/json_text.h"
#include "zentrova/transfer_hint.h"
#include "zentrova/upload/md5.h"
#include "zentrova/upload/upload_resume.h"

namespace zentrova {

namespace {

// Part of the header, which is compared as text: after a change of this number, records written
// with the old one no longer match and are not continued.
constexpr int kRecordVersion = 1;
using Json = nlohmann::ordered_json;

// JSON escapes a newline inside a string, so a path containing one still takes a single line and
// the decoder can split the record at newlines.
std::string line(const Json& value) { return helpers::EncodeJSON(value) + "\n"; }

// Leaves `out` untouched when the field is missing or not a string. applyEvent relies on the false
// result to try one event key after another.
bool text(const nlohmann::json& object, const char* name, std::string& out) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A non-negative integer; a time may also be negative.
bool count(const nlohmann::json& object, const char* name, int64_t& out, bool signedAllowed = false) {
  auto it = object.find(name);
  if (it == object.end()) return false;
  // The JSON parser stores non-negative integers as unsigned, so a value above the int64_t
  // maximum, such as 9223372036854775808, is refused here before the cast could turn it negative.
  // A negative number such as -5 skips this branch and passes only when signedAllowed is set.
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    out = static_cast<int64_t>(it->get<uint64_t>());
    return true;
  }
  if (signedAllowed && it->is_number_integer()) {
    out = it->get<int64_t>();
    return true;
  }
  return false;
}

bool stamp(const nlohmann::json& object, helpers::FileStamp& out) {
  int64_t device = 0, inode = 0;
  if (!count(object, "size", out.size) || !count(object, "mtime_ns", out.modifiedNs, true) ||
      !count(object, "device", device) || !count(object, "inode", inode)) {
    return false;
  }
  out.device = static_cast<uint64_t>(device);
  out.inode = static_cast<uint64_t>(inode);
  return true;
}

// Applies one event line; false when it is not one.
bool applyEvent(const nlohmann::json& event, FolderUploadState& state) {
  if (!event.is_object()) return false;
  std::string path, id;
  if (text(event, "folder", path)) {
    if (!text(event, "id", id) || id.empty()) return false;
    // A later line for the same path replaces the earlier ID, and the path is no longer waiting
    // for an answer.
    state.folders[path] = id;
    state.foldersAsked.erase(path);
    return true;
  }
  if (text(event, "folder_creating", path)) {
    state.foldersAsked.insert(path);
    return true;
  }
  if (text(event, "creating", path)) {
    if (!text(event, "folder_id", id)) return false;
    state.creating[path] = id;
    return true;
  }
  if (text(event, "opened", path)) {
    OpenUpload open;
    if (!text(event, "file_id", open.fileID) || open.fileID.empty() || !stamp(event, open.stamp) ||
        !count(event, "chunk_size", open.chunkSize) || open.chunkSize <= 0) {
      return false;
    }
    // Opening a path again replaces its whole entry, including the chunks noted for the earlier
    // service file, so chunks of two file IDs never mix.
    state.open[path] = std::move(open);
    state.creating.erase(path);
    return true;
  }
  if (text(event, "chunk", path)) {
    RecordedChunk chunk;
    if (!count(event, "index", chunk.index) || !count(event, "size", chunk.size) || !text(event, "md5", chunk.md5)) {
      return false;
    }
    // A chunk line counts only after an "opened" line for its path and before the "closed" one,
    // which erases the entry.
    auto it = state.open.find(path);
    if (it == state.open.end()) return false;
    UploadIdentity shape;  // the chunk must be one of the file's
    shape.stamp = it->second.stamp;
    shape.chunkSize = it->second.chunkSize;
    if (chunk.index < 1 || chunk.index > shape.chunkCount() || chunk.size != shape.chunkLength(chunk.index) ||
        chunk.md5.size() != 32) {
      return false;
    }
    auto& chunks = it->second.chunks;
    // The first line for an index wins; a repeated one is accepted but changes nothing. Sorting
    // after each insertion keeps the index order even when chunks were noted out of order.
    if (std::none_of(chunks.begin(), chunks.end(), [&](const RecordedChunk& c) { return c.index == chunk.index; })) {
      chunks.push_back(std::move(chunk));
      std::sort(chunks.begin(), chunks.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    }
    return true;
  }
  if (text(event, "closed", path)) {
    ClosedUpload closed;
    if (!text(event, "file_id", closed.fileID) || closed.fileID.empty() || !count(event, "size", closed.size) ||
        !count(event, "mtime_ns", closed.modifiedNs, true)) {
      return false;
    }
    // If a path was closed as file A and later as file B, A goes to `superseded` and B becomes the
    // current entry. A repeated line with the same ID adds nothing.
    auto earlier = state.closed.find(path);
    if (earlier != state.closed.end() && earlier->second.fileID != closed.fileID) {
      state.superseded.push_back(earlier->second.fileID);
    }
    state.closed[path] = std::move(closed);
    state.open.erase(path);
    state.creating.erase(path);
    return true;
  }
  // Here the event's own value is a service file ID, not a local path. An ID that is not in the
  // list is accepted without effect.
  if (text(event, "removed", id)) {
    std::erase(state.superseded, id);
    return true;
  }
  return false;
}

}  // namespace

std::string FolderUploadIdentity::recordName() const {
  // Fields joined by a byte none of them can hold; "paths" keeps the name
  // apart from every single-file record's.
  Md5 digest;
  // Each part is followed by a separator byte, so the paths "ab", "c" and "a", "bc" give different
  // digests. The order of the paths counts too.
  auto add = [&](const std::string& part) {
    digest.Update(part.data(), part.size());
    digest.Update("", 1);
  };
  add("paths");
  for (const std::string* part : {&server, &scope, &spaceID, &folderID}) add(*part);
  for (const auto& path : paths) add(path);
  auto hex = digest.HexDigest();
  // A failed digest still yields a usable file name. The name alone never decides that a record
  // fits: the header must match as well, and it also holds the parent job, which is not part of
  // the name.
  return (hex ? *hex : std::string(32, '0')) + ".json";
}

// decodeFolderUploadRecord encodes the identity again and compares the bytes, so the key order
// must stay fixed, which ordered_json ensures. A missing parent job is written as null.
std::string encodeFolderUploadHeader(const FolderUploadIdentity& id) {
  Json out;
  out["version"] = kRecordVersion;
  out["server"] = id.server;
  out["scope"] = id.scope;
  out["space_id"] = id.spaceID;
  out["folder_id"] = id.folderID;
  out["parent_job"] = id.parentJob ? Json(*id.parentJob) : Json();
  out["paths"] = id.paths;
  return line(out);
}

std::string folderCreatingLine(const std::string& path, const std::string& parentID) {
  Json out;
  out["folder_creating"] = path;
  out["parent_id"] = parentID;
  return line(out);
}

std::string folderCreatedLine(const std::string& path, const std::string& folderID) {
  Json out;
  out["folder"] = path;
  out["id"] = folderID;
  return line(out);
}

std::string fileCreatingLine(const std::string& path, const std::string& folderID) {
  Json out;
  out["creating"] = path;
  out["folder_id"] = folderID;
  return line(out);
}

std::string fileOpenedLine(const std::string& path, const std::string& fileID, const helpers::FileStamp& stamp,
                           int64_t chunkSize) {
  Json out;
  out["opened"] = path;
  out["file_id"] = fileID;
  out["size"] = stamp.size;
  out["mtime_ns"] = stamp.modifiedNs;
  out["device"] = stamp.device;
  out["inode"] = stamp.inode;
  out["chunk_size"] = chunkSize;
  return line(out);
}

std::string chunkStoredLine(const std::string& path, const RecordedChunk& chunk) {
  Json out;
  out["chunk"] = path;
  out["index"] = chunk.index;
  out["size"] = chunk.size;
  out["md5"] = chunk.md5;
  return line(out);
}

std::string fileClosedLine(const std::string& path, const ClosedUpload& closed) {
  Json out;
  out["closed"] = path;
  out["file_id"] = closed.fileID;
  out["size"] = closed.size;
  out["mtime_ns"] = closed.modifiedNs;
  return line(out);
}

std::string fileRemovedLine(const std::string& fileID) {
  Json out;
  out["removed"] = fileID;
  return line(out);
}

std::optional<FolderUploadState> decodeFolderUploadRecord(std::string_view record,
                                                          const FolderUploadIdentity& identity) {
  const size_t end = record.find('\n');
  // The comparison includes the newline, so a header that was cut short is not accepted.
  if (end == std::string_view::npos || record.substr(0, end + 1) != encodeFolderUploadHeader(identity)) {
    return std::nullopt;
  }
  FolderUploadState state;
  size_t at = end + 1;
  while (at < record.size()) {
    const size_t next = record.find('\n', at);
    if (next == std::string_view::npos) break;  // a last line cut short
    auto event = helpers::DecodeJSON(record.substr(at, next - at));
    // Later lines can depend on earlier ones, as a chunk does on its "opened" line, so replay
    // stops at a bad line instead of skipping it. What was applied before it is kept.
    if (!event || !applyEvent(*event, state)) break;
    at = next + 1;
  }
  // A matching header without events gives an empty state, not nullopt, so Open does not write a
  // second header.
  return state;
}

helpers::Result<std::unique_ptr<FolderUploadRecord>> FolderUploadRecord::Open(FolderUploadIdentity identity,
                                                                    const std::string& shown) {
  using Opened = std::unique_ptr<FolderUploadRecord>;
  if (!resumeEnabled()) return Opened();
  auto folder = openRecordFolder();
  if (!folder) return Opened();
  const std::string name = identity.recordName();
  Opened record(new FolderUploadRecord(std::move(*folder), name));
  // The lock comes before the record is read or opened, so two runs of the same command cannot
  // both append to it. An error in taking it means going on without a record, while an empty
  // result means another run holds it and the command fails.
  auto lock = helpers::TransferLock::Take(record->folder_, lockFileName(name));
  if (!lock) return Opened();
  if (!*lock) return helpers::Fail(alreadyTransferring(shown));
  record->lock_ = std::move(**lock);
  record->folder_.RemoveOlderThan(kRecordLifetime, isRecordFileName);
  helpers::TransferLock::RemoveUnheldOlderThan(record->folder_, kRecordLifetime, isLockFileName);

  std::optional<FolderUploadState> earlier;
  if (auto text = record->folder_.Read(name, kMaxRecordSize)) earlier = decodeFolderUploadRecord(*text, identity);
  // Without a usable earlier state the second argument is true and a header is written below;
  // otherwise new events follow the existing lines.
  auto file = record->folder_.OpenForAppend(name, !earlier);
  if (!file) return Opened();
  record->file_ = std::move(*file);
  if (earlier) {
    record->earlier_ = std::move(*earlier);
  } else if (!record->file_->Append(encodeFolderUploadHeader(identity))) {
    return Opened();
  }
  return record;
}

// The mutex lets several threads note events without interleaving their lines. After Finish has
// reset file_, a call does nothing.
void FolderUploadRecord::Note(const std::string& text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (file_) (void)file_->Append(text);
}

// The file is closed before it is removed, and the lock is given up last, so another run of the
// same command cannot take up the record while it is being deleted.
void FolderUploadRecord::Finish() {
  std::lock_guard<std::mutex> lock(mu_);
  file_.reset();
  folder_.Remove(name_);
  if (lock_) lock_->Finish();
  lock_.reset();
}

}  // namespace zentrova
