#include "helpers/caught_error.h"

#include <exception>
#include <new>

#include "helpers/platform/platform.h"
#include "helpers/terminal/output.h"

namespace helpers {

Error CaughtError() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return Error("out of memory");  // short enough to need no memory of its own
  } catch (const std::exception& e) {
    return Error(e.what());
  } catch (...) {
    return Error("unexpected failure");
  }
}

void RunOrExit(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    try {
      ErrorFromError(CaughtError(), /*asJSON=*/false);
    } catch (...) {
      // Not even the message could be made: the exit status alone tells.
    }
    ExitNow(1);
  }
}

}  // namespace helpers
