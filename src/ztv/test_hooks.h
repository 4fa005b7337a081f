#pragma once
// Hooks for the end-to-end tests, read from the environment once the client
// is built. Nothing else reads these variables.
//
// ZTV_TEST_RETRY_WAITS=<file>: each wait of the retry layer is appended to
// the file as one line of milliseconds instead of being waited, so a test
// checks a retry schedule (1, 2, 4, 8 and 16 seconds, or a server's
// Retry-After) without spending it.
//
// ZTV_TEST_RANGED_DOWNLOAD_MIN=<bytes>: a single download of a file this
// large, or larger, comes as several ranges (256 MiB otherwise), so a test
// exercises that way with a file of a few MiB.
//
// ZTV_TEST_RESUMABLE_DOWNLOAD_MIN=<bytes>: a single download of a file this
// large, or larger, keeps its part file for a later run (64 MiB otherwise).

#include "zentrova/ztvclient.h"

namespace ztv {

void ApplyTestHooks(zentrova::ZTVClient& client);

}  // namespace ztv
