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
// ZTV_TEST_MIN_CHUNK_SIZE=<bytes>: the smallest chunk size accepted
// (16 MiB otherwise), and ZTV_TEST_STALL_LIMIT_SECONDS=<seconds>: how long a
// transfer may stay silent before it fails (120 s otherwise), so the fault
// campaign (tests/campaign) runs uploads of several chunks and stalls fast.
//
// ZTV_TEST_RESUMABLE_DOWNLOAD_MIN=<bytes>: a single download of a file this
// large, or larger, keeps its part file for a later run (64 MiB otherwise).

#include "zentrova/ztvclient.h"

namespace ztv {

void ApplyTestHooks(zentrova::ZTVClient& client);

}  // namespace ztv
