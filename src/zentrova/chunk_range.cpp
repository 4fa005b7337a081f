/*
 * Reads one byte range of an open file in two ways: digesting it, and serving it piecewise as a
 * request body. Both read at explicit offsets and keep no position between calls. Both take a
 * short read as a sign that the file shrank and report where it now ends.
 */
#include "zentrova/chunk_range.h"

#include <algorithm>
#include <memory>

#include "helpers/strings.h"
#include "zentrova/md5.h"

namespace zentrova {

namespace {

// A file that ends before byte `end`: it was cut (or replaced by a shorter
// one) after its size was taken.
helpers::Error shrankError(const helpers::ReadCloser& file, int64_t at, int64_t end) {
  return helpers::Error(helpers::Sprintf("read %s: the file changed during the upload: it now ends at byte %lld, "
                                         "before the end of its chunk at byte %lld",
                                         file.Name().c_str(), static_cast<long long>(at),
                                         static_cast<long long>(end)));
}

}  // namespace

helpers::Result<std::string> rangeMd5(helpers::ReadCloser& file, int64_t offset, int64_t length) {
  Md5 md5;
  const size_t bufferSize = static_cast<size_t>(std::min<int64_t>(length, kDigestBufferSize));
  // A zero length skips the loop and yields the digest of no bytes.
  auto buffer = std::make_unique_for_overwrite<char[]>(std::max<size_t>(bufferSize, 1));
  for (int64_t done = 0; done < length;) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(length - done, static_cast<int64_t>(bufferSize)));
    auto got = file.ReadAt(buffer.get(), want, offset + done);
    if (!got) return std::unexpected(got.error());
    // With offset 100, length 50 and 20 bytes got, the error names bytes 120 and 150.
    if (*got < want) return std::unexpected(shrankError(file, offset + done + static_cast<int64_t>(*got), offset + length));
    md5.Update(buffer.get(), *got);
    done += static_cast<int64_t>(*got);
  }
  return md5.HexDigest();
}

// The callback holds `file` and `error` by reference, so both must outlive the returned body.
BodySource rangeBody(helpers::ReadCloser& file, int64_t offset, int64_t length, std::optional<helpers::Error>& error) {
  BodySource body;
  body.size = length;
  body.read = [&file, offset, length, &error](char* buffer, size_t want, int64_t at) -> std::optional<size_t> {
    // `at` counts from the chunk's start; nothing here stops `want` from reaching past its end.
    auto got = file.ReadAt(buffer, want, offset + at);
    if (!got) {
      error = got.error();
      return std::nullopt;
    }
    if (*got < want) {
      error = shrankError(file, offset + at + static_cast<int64_t>(*got), offset + length);
      return std::nullopt;
    }
    return *got;
  };
  return body;
}

}  // namespace zentrova
