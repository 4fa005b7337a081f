// The checks a download's range replies pass before their bytes are written.
#include "zentrova/download/range_reply.h"

#include "helpers/identifiers.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"

namespace zentrova {

using helpers::Sprintf;

namespace {

struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = 0;
};

// "bytes FIRST-LAST/TOTAL", each a decimal number, FIRST <= LAST < TOTAL.
std::optional<ContentRange> ParseContentRange(const std::string& value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  const std::string rest = value.substr(6);
  const size_t dash = rest.find('-');
  const size_t slash = rest.find('/');
  if (dash == std::string::npos || slash == std::string::npos || slash < dash) return std::nullopt;
  auto first = helpers::ParseDecimalInt(rest.substr(0, dash));
  auto last = helpers::ParseDecimalInt(rest.substr(dash + 1, slash - dash - 1));
  auto total = helpers::ParseDecimalInt(rest.substr(slash + 1));
  if (!first || !last || !total || *first < 0 || *last < *first || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

// Why `reply`'s header `name` does not match the first reply's `had`.
std::optional<std::string> ValidatorMismatch(const HttpResponse& reply, const char* name, const std::string& had) {
  if (had.empty()) return std::nullopt;
  auto now = reply.Header(name);
  if (!now) return Sprintf("the file changed on the storage: a reply has no %s where the first had %s", name,
                           helpers::ReplaceControlCharacters(had).c_str());
  if (*now != had) {
    return Sprintf("the file changed on the storage: %s %s where the first reply had %s", name,
                   helpers::ReplaceControlCharacters(*now).c_str(), helpers::ReplaceControlCharacters(had).c_str());
  }
  return std::nullopt;
}

}  // namespace

Validator Validator::Of(const HttpResponse& reply) {
  return Validator{reply.Header("ETag").value_or(""), reply.Header("Last-Modified").value_or("")};
}

std::string Validator::ifRange() const {
  if (!etag.empty() && !etag.starts_with("W/")) return etag;
  return lastModified;
}

std::optional<std::string> rangeReplyMismatch(const HttpResponse& reply, int64_t first, int64_t last, int64_t total,
                                              const Validator& expected) {
  auto value = reply.Header("Content-Range");
  const std::string asked = Sprintf("bytes %lld-%lld/%lld", static_cast<long long>(first),
                                    static_cast<long long>(last), static_cast<long long>(total));
  if (!value) return Sprintf("the reply to the range at %lld has no Content-Range (expected %s)",
                             static_cast<long long>(first), asked.c_str());
  auto range = ParseContentRange(*value);
  bool fits = range && range->first == first && range->last <= last && range->total == total;
  if (fits) {
    // A Content-Length, when there is one, counts the same bytes.
    if (auto length = reply.Header("Content-Length")) {
      fits = helpers::ParseDecimalInt(*length) == range->last - range->first + 1;
    }
  }
  if (!fits) {
    return Sprintf("the range at %lld came as %s where %s was asked for", static_cast<long long>(first),
                   helpers::ReplaceControlCharacters(*value).c_str(), asked.c_str());
  }
  if (auto why = ValidatorMismatch(reply, "ETag", expected.etag)) return why;
  return ValidatorMismatch(reply, "Last-Modified", expected.lastModified);
}

int64_t rangeReplyLength(const HttpResponse& reply) {
  auto range = ParseContentRange(reply.Header("Content-Range").value_or(""));
  return range ? range->last - range->first + 1 : 0;
}

void askForRange(HttpRequest& request, int64_t first, int64_t last, const Validator& validator) {
  request.SetHeader("Range", last < 0 ? Sprintf("bytes=%lld-", static_cast<long long>(first))
                                      : Sprintf("bytes=%lld-%lld", static_cast<long long>(first),
                                                static_cast<long long>(last)));
  if (const std::string ifRange = validator.ifRange(); !ifRange.empty()) request.SetHeader("If-Range", ifRange);
  request.identityEncoding = true;
}

}  // namespace zentrova
