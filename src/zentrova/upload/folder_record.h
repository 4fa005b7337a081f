#pragma once
// The record of a folder or several-path upload in progress, so that the
// same command run again continues it: the folders it created, the files it
// closed, and the files it was sending with the chunks stored. It is a
// header line naming the command, then one line per event, appended as
// they happen; a kill at any moment leaves every earlier line, and a file's
// service ID is in it before its first chunk is sent. It never holds the key.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/platform/io.h"
#include "helpers/platform/platform_private_folder.h"
#include "helpers/platform/transfer_lock.h"
#include "zentrova/upload/upload_record.h"

namespace zentrova {

// What must be the same for a run to continue a recorded command.
struct FolderUploadIdentity {
  std::string server;  // a password in it as "xxxxx"
  std::string scope;
  std::string spaceID;
  std::string folderID;
  std::optional<std::string> parentJob;
  std::vector<std::string> paths;  // absolute, in the command's order

  bool operator==(const FolderUploadIdentity&) const = default;
  std::string recordName() const;
};

struct ClosedUpload {
  std::string fileID;
  int64_t size = 0;
  int64_t modifiedNs = 0;
};

struct OpenUpload {
  std::string fileID;
  helpers::FileStamp stamp;
  int64_t chunkSize = 0;
  std::vector<RecordedChunk> chunks;  // in index order
};

// The record read back: the latest event of each local path.
struct FolderUploadState {
  std::map<std::string, std::string> folders;   // local path -> service folder ID
  std::map<std::string, ClosedUpload> closed;   // local path -> the file closed
  std::map<std::string, OpenUpload> open;       // local path -> the file being sent
  // local path -> the service folder of a file asked for, its ID not heard of
  std::map<std::string, std::string> creating;
  // Local paths of folders asked for whose answer was not heard of: the
  // service may have made them.
  std::set<std::string> foldersAsked;
  // Closed copies of a file that was uploaded again, not yet removed.
  std::vector<std::string> superseded;
  bool empty() const {
    return folders.empty() && foldersAsked.empty() && closed.empty() && open.empty() && creating.empty();
  }
};

std::string encodeFolderUploadHeader(const FolderUploadIdentity& identity);
std::string folderCreatingLine(const std::string& path, const std::string& parentID);
std::string folderCreatedLine(const std::string& path, const std::string& folderID);
std::string fileCreatingLine(const std::string& path, const std::string& folderID);
std::string fileOpenedLine(const std::string& path, const std::string& fileID, const helpers::FileStamp& stamp,
                           int64_t chunkSize);
std::string chunkStoredLine(const std::string& path, const RecordedChunk& chunk);
std::string fileClosedLine(const std::string& path, const ClosedUpload& closed);
std::string fileRemovedLine(const std::string& fileID);

// The state of a record of `identity`; nothing when the text is not one
// (another header, not a record). Reading stops at the first line that
// does not decode (the end of a write cut short).
std::optional<FolderUploadState> decodeFolderUploadRecord(std::string_view text,
                                                          const FolderUploadIdentity& identity);

// The record of one command while it runs, with its lock held.
class FolderUploadRecord {
 public:
  // Nothing when records are off or cannot be kept (the upload goes on
  // without one); fails with "another ztv is already transferring ..."
  // when another run of the same command holds it. `shown` names the
  // command's paths in that message.
  static helpers::Result<std::unique_ptr<FolderUploadRecord>> Open(FolderUploadIdentity identity, const std::string& shown);

  // What the interrupted run left (empty for a fresh start).
  const FolderUploadState& earlier() const { return earlier_; }
  // Appends one event line; a line that cannot be written only costs a
  // later run what it would have skipped.
  void Note(const std::string& line);
  // The command is over, every file closed: record and lock go.
  void Finish();

 private:
  FolderUploadRecord(helpers::PrivateFolder folder, std::string name)
      : folder_(std::move(folder)), name_(std::move(name)) {}
  helpers::PrivateFolder folder_;
  std::optional<helpers::TransferLock> lock_;  // locks a file of folder_
  std::string name_;
  std::mutex mu_;
  std::optional<helpers::PrivateAppendFile> file_;
  FolderUploadState earlier_;
};

}  // namespace zentrova
