#pragma once
// Keeps the record of one upload on disk while its chunks are stored. The
// workers only note each accepted chunk; a task of its own writes the
// record, one write at a time and at most one per interval, so an upload of
// thousands of chunks rewrites its record a few times a second at most and
// no worker ever waits for the disk.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "helpers/platform/platform_private_folder.h"
#include "zentrova/upload/upload_record.h"

namespace zentrova {

class UploadRecordWriter {
 public:
  // Writes into `folder` (which must outlive the writer) under the name of
  // the record's identity. A record with a file ID is written at once.
  UploadRecordWriter(const helpers::PrivateFolder& folder, UploadRecord record,
                     std::chrono::milliseconds interval = std::chrono::milliseconds(200));
  // Writes what was noted and not yet written, then ends the task: the
  // record stays for a later run.
  ~UploadRecordWriter();
  UploadRecordWriter(const UploadRecordWriter&) = delete;
  UploadRecordWriter& operator=(const UploadRecordWriter&) = delete;

  // The file the service created: the record is written at once.
  void Created(const std::string& fileID);
  // A chunk the storage accepted.
  void Stored(int64_t index, int64_t length, const std::string& md5);
  // The upload is over (closed, or to start afresh): the task ends without
  // another write and the record is removed.
  void Remove();
  // Writes what was noted now, in the caller's thread (the process is about
  // to end); nothing once removed or before the file was created.
  void Flush();
  // Whether the record names a file on the service, and how many of its
  // chunks are stored.
  bool HasFile() const;
  int64_t StoredChunks() const;

 private:
  void Run(std::stop_token stop);
  UploadRecord Snapshot() const;  // with mu_ held

  const helpers::PrivateFolder& folder_;
  const std::string name_;
  const std::chrono::milliseconds interval_;
  std::mutex writeMu_;  // one write at a time, so the last one holds the latest notes
  mutable std::mutex mu_;
  std::condition_variable_any wake_;
  UploadRecord record_;                      // without its chunks
  std::map<int64_t, RecordedChunk> chunks_;  // by index
  bool dirty_ = false;                       // noted and not yet written
  bool removed_ = false;
  std::jthread task_;
};

}  // namespace zentrova
