#pragma once
// The outcome of a command that transfers several files: each file's error
// is printed where it happens and the others go on; at the end the command
// fails when any transfer failed. Skips (an existing target, an empty file,
// a name that matches nothing) are shown but do not count. Safe to use from
// several tasks at once.

#include <atomic>
#include <cstddef>

#include "helpers/error.h"

namespace helpers {

class BatchOutcome {
 public:
  explicit BatchOutcome(bool asJSON) : asJSON_(asJSON) {}

  // Prints the error through PrintError (nothing for a Reported one) and
  // counts it as a failure unless it is a skip.
  void Report(const Error& err);
  // Counts a failure whose message was printed in some other form.
  void CountFailure() { ++failures_; }

  size_t failures() const { return failures_.load(); }
  // Success, or a Reported error when any transfer failed.
  Result<void> result() const;

 private:
  bool asJSON_;
  std::atomic<size_t> failures_{0};
};

}  // namespace helpers
