#pragma once
// The local side of a download: folders, the current directory, and the
// temporary file through which a download reaches a regular file, so that
// such a file is only ever replaced by a complete one.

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
// True when `path` leads to something (links followed).
bool pathExists(const std::string& path);
// True when anything is at `path` itself, a link to nothing included: what
// a download would replace there. False when it cannot be examined.
bool targetExists(const std::string& path);
bool isDirectory(const std::string& path);

// A folder that a recursive download creates or enters below the output
// folder the user chose. Its parent must exist. A symbolic link there is
// never followed (it could send the files anywhere): the outcome is then
// Link, and the caller leaves the folder out. Other failures are errors.
enum class FolderEntry { Ready, Link };
helpers::Result<FolderEntry> enterSubFolder(const std::string& path);

// A temporary file beside its target, written in large blocks. Created
// exclusively and private (permission 0600) while the bytes arrive; removed
// when its owner lets it go, unless it was put in place, and removed too if
// the process is interrupted (Ctrl-C) while it exists.
class TempFile {
 public:
  // Fails with a message naming the target's folder, where the file could
  // not be made.
  static helpers::Result<std::unique_ptr<TempFile>> CreateBeside(const std::string& target);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // False (errno set) when the bytes could not be written.
  bool Write(std::string_view block);
  // Gives the file its final permission (the replaced regular file's, else
  // the default of new files), closes it and moves it to `target`, which
  // must not be a link. With `mayReplace` false an existing target is never
  // replaced, not even one that appeared while the bytes arrived (a skip:
  // "... already exists ...").
  helpers::Result<void> Place(const std::string& target, bool mayReplace);

 private:
  TempFile(std::string path, int cleanupSlot) : path_(std::move(path)), cleanupSlot_(cleanupSlot) {}
  bool Flush();

  std::string path_;
  int cleanupSlot_;            // removes the file if the process is interrupted
  bool removeOnExit_ = false;  // set while the file is ours and not yet in place
  std::string buffer_;         // bytes not yet written
  helpers::UniqueFd fd_;
};

}  // namespace zentrova
