/*
 * Turns the failure count into one closing error, a Reported one because each failure already had
 * its message printed when it happened.
 */
#include "helpers/batch_outcome.h"

#include "helpers/strings.h"
#include "helpers/terminal/output.h"

namespace helpers {

void BatchOutcome::Report(const Error& err) {
  PrintError(err, asJSON_);
  if (!err.isSkip()) CountFailure();
}

Result<void> BatchOutcome::result() const {
  const size_t failed = failures();
  if (failed == 0) return {};
  return Reported(Sprintf("%zu transfer(s) failed", failed));
}

}  // namespace helpers
