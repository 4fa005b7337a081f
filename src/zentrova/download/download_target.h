#pragma once
// Where the bytes of one download go. A regular file, or a path where
// nothing is yet, is only ever replaced by a complete file: the bytes grow
// in a temporary file beside it, which takes its place at the end. A
// symbolic link is followed to its final target, which is replaced that way,
// so the link stays a link; in the tree of a recursive download, though, a
// link is never followed: it is replaced itself. A FIFO, a device or a
// socket cannot be replaced without destroying it (and a reader may be
// waiting on it): it is opened and written in place.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "helpers/error.h"
#include "helpers/platform/platform_files.h"
#include "helpers/platform/platform_handles.h"
#include "zentrova/download/local_file.h"

namespace zentrova {

class DownloadTarget {
 public:
  // With `mayReplace` false nothing that is already at `path` is touched
  // (a skip: "... already exists ..."). `folderOfPath`, when given, is the
  // folder `path` is in, held open by the caller: a file placed at `path`
  // itself (no link there) is made in it rather than in a folder opened anew.
  static helpers::Result<std::unique_ptr<DownloadTarget>> Open(
      const std::string& path, bool mayReplace, std::shared_ptr<const helpers::FolderHandle> folderOfPath = {});
  // The file `name` in a folder of a recursive download's tree, held open
  // (`path`: its path as shown). Nothing at that name is followed.
  static helpers::Result<std::unique_ptr<DownloadTarget>> OpenInTree(
      std::shared_ptr<const helpers::FolderHandle> folder, const std::string& name, const std::string& path,
      bool mayReplace);

  // Whether the bytes may arrive out of order (WriteAt): not so for a
  // special file written in place.
  bool Seekable() const { return temp_ != nullptr; }

  // False (errno set) when the bytes could not be written.
  bool Write(std::string_view block);
  // The same at `offset`, from several threads at once; Seekable targets only.
  bool WriteAt(std::string_view block, int64_t offset);
  // Puts the complete file in place, or closes the special file. A target
  // let go without this keeps what it had (written in place: what came).
  helpers::Result<void> Finish();

 private:
  DownloadTarget(std::string path, bool mayReplace) : path_(std::move(path)), mayReplace_(mayReplace) {}

  std::string path_;     // as given
  bool mayReplace_;
  std::unique_ptr<TempFile> temp_;
  helpers::UniqueFd inPlace_;
};

}  // namespace zentrova
