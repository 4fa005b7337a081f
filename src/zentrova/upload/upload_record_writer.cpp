#include "zentrova/upload/upload_record_writer.h"

namespace zentrova {

UploadRecordWriter::UploadRecordWriter(const helpers::PrivateFolder& folder, UploadRecord record,
                                       std::chrono::milliseconds interval)
    : folder_(folder), name_(record.identity.recordName()), interval_(interval) {
  for (auto& chunk : record.chunks) chunks_.emplace(chunk.index, std::move(chunk));
  record.chunks.clear();
  record_ = std::move(record);
  dirty_ = !record_.fileID.empty();
  task_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

UploadRecordWriter::~UploadRecordWriter() {
  task_.request_stop();
  if (task_.joinable()) task_.join();
}

void UploadRecordWriter::Created(const std::string& fileID) {
  std::lock_guard<std::mutex> lock(mu_);
  record_.fileID = fileID;
  chunks_.clear();
  dirty_ = true;
  wake_.notify_one();
}

void UploadRecordWriter::Stored(int64_t index, int64_t length, const std::string& md5) {
  std::lock_guard<std::mutex> lock(mu_);
  chunks_[index] = RecordedChunk{index, length, md5};
  dirty_ = true;
  wake_.notify_one();
}

void UploadRecordWriter::Remove() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    removed_ = true;
    dirty_ = false;
  }
  task_.request_stop();
  if (task_.joinable()) task_.join();
  // Only once the task has ended, and after a write of Flush in progress:
  // no write can bring the record back.
  std::lock_guard<std::mutex> writing(writeMu_);
  folder_.Remove(name_);
}

void UploadRecordWriter::Flush() {
  std::lock_guard<std::mutex> writing(writeMu_);
  std::unique_lock<std::mutex> lock(mu_);
  if (removed_ || record_.fileID.empty()) return;
  const UploadRecord snapshot = Snapshot();
  dirty_ = false;
  lock.unlock();
  (void)folder_.Write(name_, encodeUploadRecord(snapshot));
}

bool UploadRecordWriter::HasFile() const {
  std::lock_guard<std::mutex> lock(mu_);
  return !record_.fileID.empty();
}

int64_t UploadRecordWriter::StoredChunks() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int64_t>(chunks_.size());
}

UploadRecord UploadRecordWriter::Snapshot() const {
  UploadRecord out = record_;
  out.chunks.reserve(chunks_.size());
  for (const auto& [index, chunk] : chunks_) out.chunks.push_back(chunk);
  return out;
}

void UploadRecordWriter::Run(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Woken by a note or by the end; a stop with something noted still writes it.
    wake_.wait(lock, stop, [this] { return dirty_; });
    if (!dirty_ || record_.fileID.empty()) {
      if (stop.stop_requested()) return;
      dirty_ = false;
      continue;
    }
    lock.unlock();
    {
      std::lock_guard<std::mutex> writing(writeMu_);
      lock.lock();
      const UploadRecord snapshot = Snapshot();
      dirty_ = false;
      const bool skip = removed_;
      lock.unlock();
      // A record that cannot be written only costs a later run the chunks it
      // would have skipped: the upload goes on.
      if (!skip) (void)folder_.Write(name_, encodeUploadRecord(snapshot));
    }
    lock.lock();
    if (removed_ || stop.stop_requested()) {
      if (dirty_ && !removed_) continue;  // noted while writing: the last write
      return;
    }
    // Notes that arrive meanwhile are gathered into the next write.
    wake_.wait_for(lock, stop, interval_, [] { return false; });
  }
}

}  // namespace zentrova
