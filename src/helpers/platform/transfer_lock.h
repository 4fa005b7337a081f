#pragma once
// One run per transfer at a time: an advisory lock on a lock file of its
// own beside the transfer's record in a private folder. The file is never
// replaced (the record is, by renames), so every run locks the same file;
// the system drops the lock of a process that ended, however it ended.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "helpers/error.h"
#include "helpers/platform/platform_handles.h"
#include "helpers/platform/platform_private_folder.h"

namespace helpers {

class TransferLock {
 public:
  // Takes the lock of the file `name` in `folder`, creating it (mode 0600)
  // when missing. Nothing when another run holds it; an error when the
  // file cannot be opened or locked (a link or another kind of file there).
  static Result<std::optional<TransferLock>> Take(const PrivateFolder& folder, const std::string& name);

  TransferLock(TransferLock&&) noexcept = default;
  TransferLock& operator=(TransferLock&&) noexcept = default;
  // Releases the lock; the file stays.
  ~TransferLock() = default;

  // The transfer is over: the file is removed while the lock is still
  // held (a run waiting for it then finds it gone and makes a new one),
  // then the lock is released.
  void Finish();

  // Removes the lock files of `folder` whose names `ours` accepts, that
  // were made longer than `age` ago and that no run holds (each is taken,
  // then finished): those of transfers that never ended.
  static void RemoveUnheldOlderThan(const PrivateFolder& folder, std::chrono::seconds age,
                                    const std::function<bool(std::string_view)>& ours);

 private:
  TransferLock(const PrivateFolder& folder, UniqueFd fd, std::string name)
      : folder_(&folder), fd_(std::move(fd)), name_(std::move(name)) {}
  const PrivateFolder* folder_;
  UniqueFd fd_;
  std::string name_;
};

}  // namespace helpers
