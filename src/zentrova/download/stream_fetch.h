#pragma once
// A file's bytes as one stream that continues where it was cut: when the
// connection breaks (or stalls) after part of the body arrived, the rest is
// asked for as a range of the same content, under the retry policy.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "zentrova/download/range_reply.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

// Where a streamed download stands.
struct StreamProgress {
  int64_t received = 0;  // bytes written so far, in order from the file's start
  int64_t total = 0;     // the file's size: the announced one, else the first reply's Content-Length; 0: unknown
  Validator validator;   // of the first reply
};

// GETs `url` from `progress.received` on (a range then, checked against
// `progress`) and hands each block to `write`, then to `onBytes`; false
// from `write` (errno set) stops with the error "write <shown>: <reason>".
// The first reply's validators and length fill `progress` when it starts at
// 0. A transfer cut after some bytes is continued with "Range: bytes=N-"
// and the If-Range of the first reply, after the retry policy's wait, as
// many times as the policy retries; a file without a validator or a known
// size is not continued. A reply to such a range that is not a 206 of the
// same content from N on fails at once ("error while getting file: ...").
// A status outside 200-299 is the error "error while getting file: <status
// line>". A stream that ends cleanly but short is left for the caller to
// count.
Result<void> fetchStream(const ZTVClient& client, const std::string& url, const std::string& shown,
                         StreamProgress& progress, const std::function<bool(std::string_view)>& write,
                         const std::function<void(std::string_view)>& onBytes);

}  // namespace zentrova
