#pragma once
// What the replies of one download must agree on: the validators of the
// first reply (its ETag and Last-Modified), sent back as If-Range with every
// later range request, and the Content-Range of every 206, so that a file
// is never put together from the wrong bytes or from two versions.

#include <cstdint>
#include <optional>
#include <string>

#include "zentrova/transport/http.h"

namespace zentrova {

struct Validator {
  std::string etag;          // as sent, weak ("W/...") or strong; empty: none
  std::string lastModified;  // as sent; empty: none

  // The validators of `reply`.
  static Validator Of(const HttpResponse& reply);
  bool empty() const { return etag.empty() && lastModified.empty(); }
  // The If-Range value of a range of this content: the strong ETag, else
  // the Last-Modified date (a weak ETag cannot name bytes), else empty
  // (then no If-Range is sent).
  std::string ifRange() const;
  bool operator==(const Validator&) const = default;
};

// Why `reply`, a 206 to a range request from `first` to `last` (inclusive)
// of a file of `total` bytes whose first reply carried `expected`, is not
// that range of that content; nothing when it is. Its Content-Range must be
// "bytes FIRST-LAST/TOTAL" with FIRST the offset asked for, LAST within the
// range asked for (and agreeing with its Content-Length) and TOTAL the
// file's; and each validator the first reply carried it must carry alike.
std::optional<std::string> rangeReplyMismatch(const HttpResponse& reply, int64_t first, int64_t last, int64_t total,
                                              const Validator& expected);

// The number of bytes a 206 brings by its Content-Range (LAST - FIRST + 1);
// call only once rangeReplyMismatch found nothing.
int64_t rangeReplyLength(const HttpResponse& reply);

// Adds the Range header "bytes=FIRST-LAST" (LAST below 0: "bytes=FIRST-"),
// the If-Range of `validator` when it has one, and asks for the stored bytes.
void askForRange(HttpRequest& request, int64_t first, int64_t last, const Validator& validator);

}  // namespace zentrova
