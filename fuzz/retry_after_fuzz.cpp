// The Retry-After reader of the retry layer. Input: eight bytes for the
// current time, eight for an instant, then the header value.
//
// Properties: a wait is never negative; a number is that many seconds (one
// of more than 12 significant digits the longest wait); for a date, the
// wait is the time from now to that date (none for a date in the past):
// one second later it is one second shorter, and the text is in the RFC
// 1123 form with the day, month, year and time of that date; and the RFC
// 1123 text of any instant from year 1 to 9999 reads back as the wait up
// to that instant.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "zentrova/transport/retry.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// 0001-01-01 and 9999-12-31 23:59:59 in seconds from 1970.
constexpr int64_t kFirstSecond = -62135596800;
constexpr int64_t kLastSecond = 253402300799;
// The longest wait the reader gives, about 31,000 years.
constexpr int64_t kMostSeconds = 999999999999;

bool AllDigits(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string HttpDate(int64_t when) {
  const time_t t = static_cast<time_t>(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // strftime writes the year with as many digits as it has; the form has four.
  std::string s(text);
  const std::string year = std::to_string(tm.tm_year + 1900);
  if (year.size() < 4) s.replace(12, year.size(), std::string(4 - year.size(), '0') + year);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  // Now: any millisecond from 1970 to the end of year 2200.
  const int64_t nowMs = static_cast<int64_t>(in.Word() % 7258118400000);
  const system_clock::time_point now{milliseconds(nowMs)};
  const int64_t instant = kFirstSecond + static_cast<int64_t>(in.Word() % static_cast<uint64_t>(kLastSecond - kFirstSecond + 1));
  const std::string value(in.Rest());

  const auto wait = zentrova::ParseRetryAfter(value, now);
  if (wait) fuzz::Check(wait->count() >= 0, "a wait is never negative", value);
  if (AllDigits(value)) {
    const size_t first = value.find_first_not_of('0');
    const std::string significant = first == std::string::npos ? "0" : value.substr(first);
    const int64_t count = significant.size() > 12 ? kMostSeconds : std::stoll(significant);
    fuzz::Check(wait && *wait == seconds(count), "a number is that many seconds, or the most that are counted", value);
  } else if (wait) {
    const auto later = zentrova::ParseRetryAfter(value, now + seconds(1));
    fuzz::Check(later && *later == std::max(milliseconds(0), *wait - seconds(1)),
                "one second later a date is one second closer", value);
    if (wait->count() > 0) {
      // "Mon, 02 Jan 2006 15:04:05 MST": the day, month, year and time are
      // those of the instant the wait leads to, written in the one form.
      const int64_t named = (nowMs + wait->count()) / 1000;
      fuzz::Check(value.size() > 26 && value.substr(3, 23) == HttpDate(named).substr(3, 23),
                  "an accepted date is in the RFC 1123 form and names the instant waited for", value);
    }
  }

  const std::string date = HttpDate(instant);
  const auto untilInstant = zentrova::ParseRetryAfter(date, now);
  const int64_t expected = std::max<int64_t>(0, instant * 1000 - nowMs);
  fuzz::Check(untilInstant && untilInstant->count() == expected, "an RFC 1123 date reads as the wait up to it", date);
  return 0;
}
