#pragma once
// A folder below the user's state folder that only the user can enter, and
// the small private files kept in it. Every file is reached through the
// open folder without following a link, so nothing put in the folder's
// place or in a file's place can send a read or a write elsewhere.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/error.h"
#include "helpers/platform/platform_handles.h"

namespace helpers {

// A private file that grows by appends, each one write of whole lines: a
// kill between two appends leaves every earlier one in the file.
class PrivateAppendFile {
 public:
  PrivateAppendFile(PrivateAppendFile&&) noexcept = default;
  PrivateAppendFile& operator=(PrivateAppendFile&&) noexcept = default;
  Result<void> Append(std::string_view bytes);

 private:
  friend class PrivateFolder;
  explicit PrivateAppendFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

class PrivateFolder {
 public:
  // The folder `names` (such as {"ztv", "uploads"}) below `base`, created
  // as needed with mode 0700, `base` and its missing parents too. Each of
  // `names` must be a folder of the user's own, not a link; one that others
  // may enter is made private. Fails otherwise.
  static Result<PrivateFolder> Open(const std::string& base, const std::vector<std::string>& names);

  PrivateFolder(PrivateFolder&&) noexcept = default;
  PrivateFolder& operator=(PrivateFolder&&) noexcept = default;

  const std::string& path() const { return path_; }

  // The content of the file `name`; nothing when there is none, or when it
  // is not to be trusted: a link, not a regular file, not the user's own,
  // or larger than `maxBytes`.
  std::optional<std::string> Read(const std::string& name, size_t maxBytes) const;
  // Replaces the file `name` with `bytes` atomically: a new file of mode
  // 0600 written beside it, then renamed over it (a link there is replaced,
  // never followed).
  Result<void> Write(const std::string& name, std::string_view bytes) const;
  // The file `name` opened for appends (created with mode 0600, emptied
  // first when `empty`); a link, another kind of file or one not the
  // user's own there fails.
  Result<PrivateAppendFile> OpenForAppend(const std::string& name, bool empty) const;
  // Removes the file `name` (a link there is removed, not its target).
  void Remove(const std::string& name) const;
  // Removes the user's regular files whose names `ours` accepts and that
  // were last written longer than `age` ago.
  void RemoveOlderThan(std::chrono::seconds age, const std::function<bool(std::string_view)>& ours) const;
  // The names of those files, without removing them.
  std::vector<std::string> NamesOlderThan(std::chrono::seconds age,
                                          const std::function<bool(std::string_view)>& ours) const;

 private:
  friend class TransferLock;  // locks a file of the folder through its descriptor
  PrivateFolder(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::string path_;
};

// The name of the temporary file that PrivateFolder::Write makes for
// `name` starts with this: "." and the name and ".tmp-".
std::string PrivateTempPrefix(std::string_view name);

}  // namespace helpers
