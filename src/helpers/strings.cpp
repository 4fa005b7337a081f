/*
 * Small text helpers that keep no state between calls. Whitespace, letter case and hex digits are
 * judged by ASCII bytes alone, whatever the locale, so bytes of multi-byte characters pass through
 * unchanged.
 */
#include "helpers/strings.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace helpers {

// Formats twice: the first pass only measures, the second writes. The first pass uses up its
// argument list, hence the copy. A format error or an empty result gives an empty string.
std::string Sprintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (size > 0) {
    out.resize(static_cast<size_t>(size));
    // The extra byte is the ending zero, which lands on the string's own terminator.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
  }
  va_end(args);
  return out;
}

std::string TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kSpace);
  return std::string(text.substr(begin, end - begin + 1));
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// Writes exactly `digits` digits, highest first: 0x1F with 4 gives "001F". Higher digits of a
// larger value are dropped, and `digits` must not exceed 8.
void AppendHex(std::string& out, uint32_t value, int digits, bool upper) {
  const char* table = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += table[(value >> shift) & 0xF];
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

// ".5" for 500 of 1000 (`digits` 3): the fraction without trailing zeros; "" for 0.
std::string Fraction(uint64_t value, int digits) {
  std::string text = std::to_string(value);
  // Restores the leading zeros: 5 with 3 digits becomes "005", then ".005". The value must not
  // have more than `digits` digits, or the subtraction wraps; callers pass a matching remainder.
  text.insert(0, static_cast<size_t>(digits) - text.size(), '0');
  while (!text.empty() && text.back() == '0') text.pop_back();
  return text.empty() ? text : "." + text;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds span) {
  const int64_t count = span.count();
  if (count == 0) return "0s";
  const std::string sign = count < 0 ? "-" : "";
  // Negated as unsigned, because the lowest int64_t has no positive counterpart.
  const uint64_t ns = count < 0 ? 0 - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
  if (ns < 1000) return sign + std::to_string(ns) + "ns";
  if (ns < 1000000) return sign + std::to_string(ns / 1000) + Fraction(ns % 1000, 3) + "\u00b5s";
  if (ns < 1000000000) return sign + std::to_string(ns / 1000000) + Fraction(ns % 1000000, 6) + "ms";
  const uint64_t seconds = ns / 1000000000;
  std::string out = std::to_string(seconds % 60) + Fraction(ns % 1000000000, 9) + "s";
  // Larger units are put in front only when reached, and hours are not split into days: 3661.5
  // seconds grows from "1.5s" to "1m1.5s" to "1h1m1.5s".
  if (const uint64_t minutes = seconds / 60; minutes > 0) {
    out = std::to_string(minutes % 60) + "m" + out;
    if (const uint64_t hours = minutes / 60; hours > 0) out = std::to_string(hours) + "h" + out;
  }
  return sign + out;
}

}  // namespace helpers
