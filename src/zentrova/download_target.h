#pragma once
// Where the bytes of one download go. A regular file, or a path where
// nothing is yet, is only ever replaced by a complete file: the bytes grow
// in a temporary file beside it, which takes its place at the end. A
// symbolic link is followed to its final target, which is replaced that way,
// so the link stays a link. A FIFO, a device or a socket cannot be replaced
// without destroying it (and a reader may be waiting on it): it is opened
// and written in place.

#include <memory>
#include <string>
#include <string_view>

#include "helpers/error.h"
#include "helpers/platform_handles.h"
#include "zentrova/local_file.h"

namespace zentrova {

class DownloadTarget {
 public:
  // With `mayReplace` false nothing that is already at `path` is touched
  // (a skip: "... already exists ...").
  static helpers::Result<std::unique_ptr<DownloadTarget>> Open(const std::string& path, bool mayReplace);

  // False (errno set) when the bytes could not be written.
  bool Write(std::string_view block);
  // Puts the complete file in place, or closes the special file. A target
  // let go without this keeps what it had (written in place: what came).
  helpers::Result<void> Finish();

 private:
  DownloadTarget(std::string path, bool mayReplace) : path_(std::move(path)), mayReplace_(mayReplace) {}

  std::string path_;     // as given
  bool mayReplace_;
  std::string placeAt_;  // the file the temporary one replaces: path_ with its links followed
  std::unique_ptr<TempFile> temp_;
  helpers::UniqueFd inPlace_;
};

}  // namespace zentrova
