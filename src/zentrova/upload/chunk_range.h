#pragma once
// A chunk that is a range of a file which can be read again: it is read once
// through a small buffer for its digest, then again, piece by piece, as the
// body of its PUT (and once more for every retry). No chunk of a file is
// ever held in memory, whatever the chunk size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "helpers/error.h"
#include "helpers/platform/io.h"
#include "zentrova/transport/http.h"

namespace zentrova {

// The digest pass reads through a buffer of at most this size.
constexpr size_t kDigestBufferSize = 256 << 10;

// The MD5 of `length` bytes of `file` from `offset` on, as 32 lower-case
// hexadecimal digits. A read error, or a file that now ends before the
// range does, is the error.
helpers::Result<std::string> rangeMd5(helpers::ReadCloser& file, int64_t offset, int64_t length);

// The range as a request body. When its bytes cannot be read (a read error,
// or the file got shorter since the upload began) the transfer stops and
// the reason is kept in `error`.
BodySource rangeBody(helpers::ReadCloser& file, int64_t offset, int64_t length, std::optional<helpers::Error>& error);

}  // namespace zentrova
