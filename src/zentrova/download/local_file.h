#pragma once
// The local side of a download: folders, the current directory, and the
// temporary file through which a download reaches a regular file, so that
// such a file is only ever replaced by a complete one.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/error.h"
#include "helpers/platform/platform_files.h"
#include "helpers/platform/platform_handles.h"

namespace zentrova {

// The folder part of `path` as written ("." when it has none): a lexically
// cleaned one would be wrong after a linked folder ("link/.." is not where
// "link" stands).
std::string folderPart(const std::string& path);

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

// The output folder of a recursive download and the folders below it. The
// output folder is the user's choice, links in its path followed; it is
// created with its parents when first needed and held open until the
// download ends. Every folder below it is reached from it one name at a
// time, never through a symbolic link, so a folder swapped for a link while
// the download runs makes that folder's part fail instead of sending its
// files elsewhere. Only the output folder stays open: a folder below it is
// opened when it is needed and closed by its last user, so a tree of any
// size and depth takes a bounded number of descriptors. Used from the
// command's main task.
class DownloadTree {
 public:
  // `output` empty: the current directory.
  explicit DownloadTree(std::string output) : output_(std::move(output)) {}

  // The output folder, created and opened on the first call.
  helpers::Result<void> Ready();
  // The folder reached from the output folder through `names`; Ready first.
  helpers::Result<std::shared_ptr<const helpers::FolderHandle>> Open(const std::vector<std::string>& names) const;
  // The path shown for the folder at `names`.
  std::string PathOf(const std::vector<std::string>& names) const;

 private:
  std::string output_;
  std::shared_ptr<const helpers::FolderHandle> root_;
};

// One folder of a download tree: the names leading to it from the output folder.
struct TreeFolder {
  DownloadTree* tree = nullptr;
  std::vector<std::string> names;
};

// A temporary file beside its target, in the target's folder held open.
// Created exclusively and private (permission 0600) while the bytes arrive;
// removed when its owner lets it go, unless it was put in place, and
// removed too if the process is interrupted (Ctrl-C) while it exists.
class TempFile {
 public:
  // A temporary file for the target `name` in `folder`, whose path is
  // `shown`. Fails with a message naming the target's folder, where the
  // file could not be made. Where the system has them, a file that is to
  // replace nothing (`mayReplace` false) has no name at all until Place.
  static helpers::Result<std::unique_ptr<TempFile>> CreateIn(std::shared_ptr<const helpers::FolderHandle> folder,
                                                             const std::string& name, const std::string& shown,
                                                             bool mayReplace);
  // The part file `partName` of a download that a later run may continue,
  // open as `fd`: like a temporary file, but never removed by an interrupt,
  // and kept when let go after Keep.
  static std::unique_ptr<TempFile> Adopt(std::shared_ptr<const helpers::FolderHandle> folder, const std::string& name,
                                         const std::string& shown, const std::string& partName, helpers::UniqueFd fd);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // False (errno set) when the bytes could not be written.
  bool Write(std::string_view block);
  // The same at `offset`; several threads may write their parts at once.
  bool WriteAt(std::string_view block, int64_t offset);
  // Gives the file its final permission (the replaced regular file's, else
  // the default of new files), closes it and moves it to its target's name,
  // replacing what is there itself (a link there is replaced, not
  // followed). With `mayReplace` false (as at CreateIn) an existing target is never
  // replaced, not even one that appeared while the bytes arrived (a skip:
  // "... already exists ...").
  helpers::Result<void> Place(bool mayReplace);
  // The file stays where it is when its owner lets it go (not yet placed).
  void Keep() { removeOnExit_ = false; }

 private:
  TempFile(std::shared_ptr<const helpers::FolderHandle> folder, std::string name, std::string shown,
           std::string tempName, int cleanupSlot)
      : folder_(std::move(folder)),
        name_(std::move(name)),
        shown_(std::move(shown)),
        tempName_(std::move(tempName)),
        cleanupSlot_(cleanupSlot) {}

  // Place for a file without a name.
  helpers::Result<void> PlaceUnnamed();

  std::shared_ptr<const helpers::FolderHandle> folder_;
  std::string name_;      // the target's name in folder_
  std::string shown_;     // the target's path, for messages
  std::string tempName_;  // this file's name in folder_; empty: it has none
  int cleanupSlot_;            // removes the file if the process is interrupted
  bool removeOnExit_ = false;  // set while the file is ours and not yet in place
  helpers::UniqueFd fd_;
};

}  // namespace zentrova
