#pragma once
// The outcome of a command over several items (files to move, names to
// remove, folders to make): each item's error is printed where it happens
// and the others go on; at the end the command fails when any item failed.
// Skips (an existing target, an empty file) are shown but do not count. An error that stops the command (a proxy
// refusing the login) is kept, not printed: no further item is tried, and
// it is the command's result, printed once by the front end. Safe to use
// from several tasks at once.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>

#include "helpers/error.h"

namespace helpers {

class BatchOutcome {
 public:
  explicit BatchOutcome(bool asJSON) : asJSON_(asJSON) {}

  // Prints the error through PrintError (nothing for a Reported one) and
  // counts it as a failure unless it is a skip; keeps the first one that
  // stops the command.
  void Report(const Error& err);
  // Reports the error of a failed result; a success changes nothing.
  void Report(const Result<void>& result) {
    if (!result) Report(result.error());
  }
  // Counts a failure whose message was printed in some other form.
  void CountFailure() { ++failures_; }

  size_t failures() const { return failures_.load(); }
  // Whether an error stopped the command: the items left are not tried.
  bool stopped() const { return stopped_.load(); }
  // Success, the error that stopped the command, or a Reported error when
  // any item failed.
  Result<void> result() const;

 private:
  bool asJSON_;
  std::atomic<size_t> failures_{0};
  std::atomic<bool> stopped_{false};
  mutable std::mutex stopMu_;
  std::optional<Error> stop_;
};

}  // namespace helpers
