// A large file fetched as several ranges at once.
#include "zentrova/download/ranged_fetch.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "helpers/identifiers.h"
#include "helpers/platform/platform.h"
#include "helpers/strings.h"
#include "helpers/workers.h"

namespace zentrova {

using helpers::Fail;
using helpers::Sprintf;

namespace {

// A range cut in the middle is asked for again this many times at most;
// failures before any byte of an attempt are the retry layer's to repeat.
constexpr int kRangeResumes = 5;

HttpRequest RangeRequest(const ZTVClient& client, const std::string& url, int64_t first, int64_t last,
                         const Validator& validator) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  client.setPostHeaders(request);
  askForRange(request, first, last, validator);
  return request;
}

}  // namespace

std::optional<Validator> rangesServed(const ZTVClient& client, const std::string& url, int64_t size) {
  if (size <= 1) return std::nullopt;
  HttpRequest request = RangeRequest(client, url, 0, 0, Validator{});
  int64_t received = 0;
  // A storage that ignores the range sends the whole file: its first block
  // tells, and the rest is not fetched.
  request.bodySink = [&received](std::string_view block) {
    received += static_cast<int64_t>(block.size());
    return received <= 1;
  };
  auto reply = client.Do(request);
  if (!reply || reply->status != 206 || received != 1) return std::nullopt;
  const Validator validator = Validator::Of(*reply);
  if (rangeReplyMismatch(*reply, 0, 0, size, validator)) return std::nullopt;
  return validator;
}

std::vector<ByteRange> splitRanges(int64_t size, int streams) {
  std::vector<ByteRange> ranges;
  if (size <= 0 || streams <= 0) return ranges;
  const int64_t n = std::min<int64_t>(streams, size);
  int64_t offset = 0;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t length = size / n + (i < size % n ? 1 : 0);
    ranges.push_back({offset, length});
    offset += length;
  }
  return ranges;
}

RangeFetch RangeFetch::Whole(int64_t size) {
  RangeFetch fetch;
  for (const ByteRange& range : splitRanges(size, kMaxRangeStreams)) fetch.ranges.push_back({range, 0});
  return fetch;
}

Result<void> fetchRanges(const ZTVClient& client, const std::string& url, int64_t size, const Validator& validator,
                         const std::string& shown, const std::function<bool(std::string_view, int64_t)>& write,
                         const std::function<void(std::string_view)>& onBytes, RangeFetch& fetch) {
  std::atomic<bool> stop{false};
  std::mutex mu;  // guards firstError, the ranges' `done` and the calls of onBytes and beforeResume
  std::optional<Error> firstError;
  auto failWith = [&](Error error, bool refused = false) {
    std::lock_guard<std::mutex> lock(mu);
    if (!firstError) firstError = std::move(error);
    fetch.refused = fetch.refused || refused;
    stop = true;
  };

  helpers::RunConcurrently(fetch.ranges.size(), fetch.ranges.size(), [&](size_t i) {
    const ByteRange range = fetch.ranges[i].range;
    int64_t done = 0;  // bytes of this range in the file
    {
      std::lock_guard<std::mutex> lock(mu);
      done = fetch.ranges[i].done;
    }
    if (done >= range.length) return;
    for (int resumes = 0;; ++resumes) {
      if (stop) return;
      if (resumes > 0 && fetch.beforeResume) {
        std::lock_guard<std::mutex> lock(mu);
        fetch.beforeResume();
      }
      const int64_t first = range.offset + done;
      HttpRequest request = RangeRequest(client, url, first, range.offset + range.length - 1, validator);
      request.sinkStatus = 206;  // a 200 would be the whole file, not this range
      const int64_t before = done;
      // The bytes this reply says it brings; any other range, or another
      // version of the file, is refused before a byte of it is written.
      int64_t brings = 0;
      std::optional<std::string> wrongReply;
      request.sinkHead = [&](const HttpResponse& head) {
        wrongReply = rangeReplyMismatch(head, first, range.offset + range.length - 1, size, validator);
        brings = wrongReply ? 0 : rangeReplyLength(head);
        return !wrongReply;
      };
      bool tooLong = false;
      std::string writeError;
      request.bodySink = [&](std::string_view block) {
        if (stop) return false;
        if (done - before + static_cast<int64_t>(block.size()) > brings) {
          tooLong = true;
          return false;
        }
        if (!write(block, range.offset + done)) {
          writeError = "write " + shown + ": " + helpers::LastErrorText();
          return false;
        }
        done += static_cast<int64_t>(block.size());
        std::lock_guard<std::mutex> lock(mu);
        fetch.ranges[i].done = done;
        onBytes(block);
        return true;
      };
      auto reply = client.Do(request);
      if (!writeError.empty()) return failWith(Error(writeError));
      if (wrongReply) return failWith(Error("error while getting file: " + *wrongReply), true);
      if (stop) return;
      if (tooLong) {
        return failWith(Error(Sprintf("error while getting file: the range at %lld brought more than %lld bytes",
                                      static_cast<long long>(range.offset), static_cast<long long>(range.length))));
      }
      if (reply && !request.SinkTakes(reply->status)) {
        return failWith(Error("error while getting file: " + reply->statusLine), true);
      }
      if (reply && done == range.length) return;
      // Cut (or ended early): asked for again from where it stopped, as
      // long as the attempt brought something.
      if (done == before || resumes == kRangeResumes) {
        if (!reply) return failWith(reply.error());
        return failWith(Error(Sprintf("error while getting file: got %lld bytes of the range at %lld, expected %lld",
                                      static_cast<long long>(done), static_cast<long long>(range.offset),
                                      static_cast<long long>(range.length))));
      }
    }
  });
  if (firstError) return std::unexpected(*firstError);
  return {};
}

}  // namespace zentrova
