#pragma once
// Text is UTF-8 inside the program and UTF-16 where it meets the system's
// wide calls. Invalid input becomes U+FFFD, never an error.

#include <string>
#include <string_view>

namespace helpers {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

// The length of the longest start of `text` that does not end inside a
// UTF-8 sequence still missing bytes, so that a sequence split between two
// writes is converted whole with the next one.
size_t CompleteUtf8Prefix(std::string_view text);

}  // namespace helpers

namespace helpers {

// The system's message for a Windows error code (GetLastError), without
// its trailing line break.
std::string WindowsErrorText(unsigned long code);

}  // namespace helpers
