/*
 * Stores the first stopping error, prints and counts the others, and lets the stored one outrank
 * the count.
 */
#include "helpers/batch_outcome.h"

#include "helpers/strings.h"
#include "helpers/terminal/output.h"

namespace helpers {

void BatchOutcome::Report(const Error& err) {
  if (err.stops()) {
    std::lock_guard lock(stopMu_);
    if (!stop_) stop_ = err;
    // Set after stop_, so whoever sees stopped() finds the error stored.
    stopped_ = true;
    return;
  }
  PrintError(err, asJSON_);
  if (!err.isSkip()) CountFailure();
}

Result<void> BatchOutcome::result() const {
  {
    std::lock_guard lock(stopMu_);
    if (stop_) return std::unexpected(*stop_);
  }
  const size_t failed = failures();
  if (failed == 0) return {};
  return Reported(Sprintf("%zu item(s) failed", failed));
}

}  // namespace helpers
