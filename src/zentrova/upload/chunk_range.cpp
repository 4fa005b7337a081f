/*
 * Both functions read a file range through ReadAt at explicit offsets, so the digest pass and each
 * later body pass start afresh without rewinding. A read that returns less than was asked for
 * counts as a changed file.
 */
#include "zentrova/upload/chunk_range.h"

#include <algorithm>
#include <memory>

#include "zentrova/upload/md5.h"
#include "zentrova/upload/unchanged_read.h"

namespace zentrova {

helpers::Result<std::string> rangeMd5(helpers::ReadCloser& file, int64_t offset, int64_t length) {
  Md5 md5;
  const size_t bufferSize = static_cast<size_t>(std::min<int64_t>(length, kDigestBufferSize));
  auto buffer = std::make_unique_for_overwrite<char[]>(std::max<size_t>(bufferSize, 1));
  for (int64_t done = 0; done < length;) {
    // A range of 600 KiB is read as 256, 256 and 88 KiB; a zero length skips the loop and gives
    // the digest of no bytes.
    const size_t want = static_cast<size_t>(std::min<int64_t>(length - done, static_cast<int64_t>(bufferSize)));
    auto got = file.ReadAt(buffer.get(), want, offset + done);
    if (!got) return std::unexpected(got.error());
    if (*got < want) return std::unexpected(changedWhileRead(file.Name()));
    md5.Update(buffer.get(), *got);
    done += static_cast<int64_t>(*got);
  }
  return md5.HexDigest();
}

BodySource rangeBody(helpers::ReadCloser& file, int64_t offset, int64_t length, std::optional<helpers::Error>& error) {
  BodySource body;
  body.size = length;
  // `at` counts from the start of the range, not of the file. The file and `error` are held by
  // reference, so both must outlive the body.
  body.read = [&file, offset, &error](char* buffer, size_t want, int64_t at) -> std::optional<size_t> {
    auto got = file.ReadAt(buffer, want, offset + at);
    if (!got) {
      error = got.error();
      return std::nullopt;
    }
    if (*got < want) {
      error = changedWhileRead(file.Name());
      return std::nullopt;
    }
    return *got;
  };
  return body;
}

}  // namespace zentrova
