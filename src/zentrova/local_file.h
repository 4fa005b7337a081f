#pragma once
// The local side of a download: folders, the current directory, and the
// temporary file through which every download reaches its target, so that
// a target is only ever replaced by a complete file.

#include <memory>
#include <string>
#include <string_view>

#include "helpers/error.h"
#include "helpers/platform_handles.h"

namespace zentrova {

// "Path %s already exists but -overwrite flag not set to true - skipping download".
std::string alreadyExistsText(const std::string& path);

// Creates a folder with its parents (0777 before the file-creation mask);
// an existing folder is fine, an existing file is not.
helpers::Result<void> makeDirs(const std::string& path);
helpers::Result<std::string> currentDir();
bool pathExists(const std::string& path);
bool isDirectory(const std::string& path);

// A temporary file beside its target, written through a large stream
// buffer. Created exclusively (permission 0666 before the file-creation
// mask, like the file it becomes); removed when its owner lets it go,
// unless it was put in place, and removed too if the process is
// interrupted (Ctrl-C) while it exists.
class TempFile {
 public:
  static helpers::Result<std::unique_ptr<TempFile>> CreateBeside(const std::string& target);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // False (errno set) when the bytes could not be written.
  bool Write(std::string_view block);
  // Closes the file and moves it to `target`. With `mayReplace` false an
  // existing target is never replaced, not even one that appeared while
  // the bytes arrived ("... already exists ..."); a replaced regular file
  // passes its permission bits on.
  helpers::Result<void> Place(const std::string& target, bool mayReplace);

 private:
  TempFile(std::string path, int cleanupSlot) : path_(std::move(path)), cleanupSlot_(cleanupSlot) {}

  std::string path_;
  int cleanupSlot_;            // removes the file if the process is interrupted
  bool removeOnExit_ = false;  // set while the file is ours and not yet in place
  // Large writes instead of one per 4 KiB. Declared before the stream, so
  // it outlives it: the stream is closed first.
  std::unique_ptr<char[]> buffer_;
  helpers::UniqueFile file_;
};

}  // namespace zentrova
