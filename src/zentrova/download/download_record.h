#pragma once
// The record of a single-file download that stopped before its end, kept
// in the user's state folder beside the upload records so that a later run
// of the same download continues into the part file the first one left:
// which file of which service, to which local path, the validators of its
// content, the part file (its name, device and inode) and the bytes of each
// range already in it. It never holds the key.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova {

// What must be the same for a run to continue a recorded download.
struct DownloadIdentity {
  std::string server;  // the service's address, a password in it as "xxxxx"
  std::string uid;
  std::string path;    // the target's absolute path
  int64_t size = 0;

  bool operator==(const DownloadIdentity&) const = default;
  // The record's file name: one per file, service and target.
  std::string recordName() const;
  // The part file's name beside the target: hidden, never the target's.
  std::string partName() const;
};

struct RecordedRange {
  int64_t offset = 0;
  int64_t length = 0;
  int64_t done = 0;  // bytes of the range, from its start, in the part file
  bool operator==(const RecordedRange&) const = default;
};

struct DownloadRecord {
  DownloadIdentity identity;
  std::string etag;          // the content's validators as the storage sent them
  std::string lastModified;
  uint64_t partDevice = 0;
  uint64_t partInode = 0;
  std::vector<RecordedRange> ranges;  // in order, covering the file once

  // Bytes already in the part file.
  int64_t bytesHere() const;
};

std::string encodeDownloadRecord(const DownloadRecord& record);
// A record as written by encodeDownloadRecord; nothing for any other text,
// or for ranges that do not cover the file once in order.
std::optional<DownloadRecord> decodeDownloadRecord(std::string_view text);

// Whether a name in the record folder is one this program writes there.
bool isDownloadRecordName(std::string_view name);

}  // namespace zentrova
