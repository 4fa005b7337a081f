#pragma once
// A folder or several-path upload that the same command run again
// continues: the folders it created are used again instead of refused, the
// files it closed and that are unchanged are skipped, the files it was
// sending continue chunk by chunk (a file of one chunk is sent again and
// its open leftover removed), the rest are uploaded. A file closed before
// that changed since is uploaded again, and the earlier copy removed once
// the new one is closed, so a folder holds one file per name.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "helpers/error.h"
#include "helpers/platform/platform_cleanup.h"
#include "helpers/terminal/progress_block.h"
#include "zentrova/upload/folder_record.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

class FolderUploadResume {
 public:
  // Takes the command's record (its lock) when records are kept; fails
  // when another run of the same command holds it. `shown` names the
  // command's paths in messages.
  static Result<std::unique_ptr<FolderUploadResume>> Start(ZTVClient& client, const std::vector<std::string>& paths,
                                                           const std::string& folderID, const std::string& spaceID,
                                                           std::string shown);
  ~FolderUploadResume();

  // The service folder this command created earlier for the local folder
  // `path`; nothing when it made none.
  std::optional<std::string> earlierFolder(const std::string& path) const;
  // Noted before the folder is asked for; whether an earlier run asked for
  // it and was cut short before it heard the answer.
  void folderCreating(const std::string& path, const std::string& parentID);
  bool folderAskedBefore(const std::string& path) const;
  void folderCreated(const std::string& path, const std::string& folderID);

  // The command's `files` files are known: in text mode a continued command
  // says ">> Resuming upload of ...: N of M files already stored", once.
  void Found(size_t files);

  // One file of the command, as uploadLocalFile uploads it.
  Result<void> uploadFile(const std::string& path, const std::string& folderID, const std::string& spaceID,
                          helpers::ProgressBlock* block);

  // The command ended: its record goes when it succeeded; otherwise, in text
  // mode, the hint on continuing is printed. Returns `outcome`.
  Result<void> Finish(Result<void> outcome);

 private:
  FolderUploadResume(ZTVClient& client, std::unique_ptr<FolderUploadRecord> record, std::string shown);
  void Hint() const;
  // A file skipped as stored: counted, and its record printed in -json.
  Result<void> stored(const std::string& path, int64_t size, const std::string& fileID, const std::string& spaceID,
                      helpers::ProgressBlock* block);

  ZTVClient& client_;
  std::unique_ptr<FolderUploadRecord> record_;
  std::string shown_;
  std::atomic<int64_t> storedFiles_{0};
  std::atomic<int64_t> totalFiles_{0};
  bool announced_ = false;
  std::unique_ptr<helpers::InterruptHook> hook_;
};

}  // namespace zentrova
