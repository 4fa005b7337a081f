#pragma once
// A large file fetched as several ranges at once: each range is its own GET
// with a Range header, written at its offset in the file as it arrives, and
// retried from where it was cut on its own.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zentrova/download/range_reply.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

// At most this many ranges of one file are fetched at the same time.
inline constexpr int kMaxRangeStreams = 4;

// Whether the storage behind `url` serves ranges of a file of `size` bytes:
// a one-byte range request is answered 206 with a Content-Range naming
// `size` as the whole length. Then the validators of that reply, which
// every range must carry alike; a storage that answers 200 (the whole file;
// only its first block is read), any failure, or another length: nothing.
std::optional<Validator> rangesServed(const ZTVClient& client, const std::string& url, int64_t size);

// The cut of `size` bytes into `streams` consecutive ranges {offset, length}
// of nearly equal lengths (the earlier ones longer by one byte at most).
struct ByteRange {
  int64_t offset = 0;
  int64_t length = 0;
};
std::vector<ByteRange> splitRanges(int64_t size, int streams);

// One range of a fetch, and how many of its bytes (from its start) are in
// the file already.
struct RangeState {
  ByteRange range;
  int64_t done = 0;
};

// The ranges one fetch works on, and what it tells its caller.
struct RangeFetch {
  // `done` grows as the bytes are written; read it from onBytes or
  // beforeResume, which are called one at a time.
  std::vector<RangeState> ranges;
  // Called before a range cut after some of its bytes is asked for again.
  std::function<void()> beforeResume;
  // Set when a reply was not the range asked for of the same content (or
  // not a 206): the storage refuses what the file needs.
  bool refused = false;

  // The `size` bytes cut into up to kMaxRangeStreams ranges, none written.
  static RangeFetch Whole(int64_t size);
};

// Fetches the bytes of `url` (a file of `size` bytes) that `fetch.ranges`
// still lack, every range at once, each asked for with the If-Range of
// `validator` (the probe's). Every block goes to `write` with its offset in
// the file (from several threads at once); false there (errno set) stops
// every range and is the error "write <shown>: <reason>". `onBytes` hears of
// every block (from several threads, one call at a time). A range cut after
// some of its bytes arrived is asked for again from where it stopped, up to
// 5 times; a range that fails for good, or brings more bytes than it has,
// makes the whole fetch fail (the others are stopped) with its error. A
// reply that is not the range asked for of the same content
// (rangeReplyMismatch) fails the fetch at once, before any of its bytes is
// written: a storage that sent the wrong bytes once would send them again.
Result<void> fetchRanges(const ZTVClient& client, const std::string& url, int64_t size, const Validator& validator,
                         const std::string& shown, const std::function<bool(std::string_view, int64_t)>& write,
                         const std::function<void(std::string_view)>& onBytes, RangeFetch& fetch);

}  // namespace zentrova
