#pragma once
// printf-style formatting into std::string, and small text utilities.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The format checks of the C library the build formats with; a build whose
// library's own printf is not the C99 one names the archetype of the one it
// uses instead (see CMakeLists.txt).
#ifndef ZTV_PRINTF_FORMAT
#define ZTV_PRINTF_FORMAT printf
#endif

namespace helpers {

std::string Sprintf(const char* format, ...) __attribute__((format(ZTV_PRINTF_FORMAT, 1, 2)));

// Removes leading and trailing white space (space, TAB, CR, LF, VT, FF).
std::string TrimSpace(std::string_view text);

std::string ToLower(std::string_view text);

bool StartsWith(std::string_view text, std::string_view prefix);

// Appends the low `digits` hexadecimal digits of `value`, most significant
// first, in lower case or (with `upper`) in upper case.
void AppendHex(std::string& out, uint32_t value, int digits, bool upper = false);
// The value of one hexadecimal digit of either case, or -1 for any other byte.
int HexDigitValue(char c);
// A span in the compact form of hours, minutes and seconds without leading
// zero units ("10m0s", "1h0m5s", "15s", "1.5s"); below a second in "ms",
// "µs" or "ns" ("500ms"); "0s" for nothing.
std::string FormatDuration(std::chrono::nanoseconds span);

}  // namespace helpers
