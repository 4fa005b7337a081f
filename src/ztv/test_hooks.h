#pragma once
// Hooks for the end-to-end tests, read from the environment once the client
// is built. Nothing else reads these variables.
//
// ZTV_TEST_RETRY_WAITS=<file>: each wait of the retry layer is appended to
// the file as one line of milliseconds instead of being waited, so a test
// checks a retry schedule (1, 2, 4, 8 and 16 seconds, or a server's
// Retry-After) without spending it.

#include "zentrova/ztvclient.h"

namespace ztv {

void ApplyTestHooks(zentrova::ZTVClient& client);

}  // namespace ztv
