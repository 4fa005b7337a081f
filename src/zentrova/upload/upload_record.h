#pragma once
// The record of a single-file upload in progress, kept in the user's state
// folder so that a later run can continue an upload that was cut short: to
// where the file goes, which local file it is, the open file on the service
// and the chunks the storage accepted. It never holds the key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/platform/io.h"

namespace zentrova {

// What must be the same for a run to continue a recorded upload.
struct UploadIdentity {
  std::string server;    // the service's address, a password in it as "xxxxx"
  std::string scope;     // as sent to create the file: "space-N", or empty
  std::string spaceID;
  std::string folderID;
  std::optional<std::string> parentJob;  // the job the file is attached to
  std::string path;      // the local file's absolute path
  helpers::FileStamp stamp;
  int64_t chunkSize = 0;

  bool operator==(const UploadIdentity&) const = default;

  int64_t chunkCount() const;
  // The length of chunk `index` (from 1): the chunk size, less for the last.
  int64_t chunkLength(int64_t index) const;
  // The record's file name: one per local path and destination, so an
  // upload of the same file elsewhere keeps its own record.
  std::string recordName() const;
};

struct RecordedChunk {
  int64_t index = 0;
  int64_t size = 0;
  std::string md5;
  bool operator==(const RecordedChunk&) const = default;
};

struct UploadRecord {
  UploadIdentity identity;
  // Empty in the record written before the file is asked for: a run ended
  // before the service's answer left a file it never heard of.
  std::string fileID;
  std::vector<RecordedChunk> chunks;  // in index order, each index once
};

std::string encodeUploadRecord(const UploadRecord& record);
// The most bytes a record of `identity` takes: room for its fixed members
// (a path of any length a system allows, escaped) and for an entry per
// chunk. A larger file in the record folder is not one of ours.
size_t maxRecordSize(const UploadIdentity& identity);
// A record as written by encodeUploadRecord; nothing for any other text,
// or for chunks that cannot belong to the file (an index out of range or
// twice, a length that is not the chunk's, a digest that is not one).
std::optional<UploadRecord> decodeUploadRecord(std::string_view text);

// The name of the lock file beside the record `recordName`: one run of a
// transfer at a time holds it.
std::string lockFileName(std::string_view recordName);
// Whether a name in the record folder is that of a lock file.
bool isLockFileName(std::string_view name);

// Whether a name in the record folder is one this program writes there (a
// record, or the temporary file of one being replaced).
bool isRecordFileName(std::string_view name);

}  // namespace zentrova
