/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into UTF-8 messages. Both
 * conversions measure the result first and then fill a string of that size. For text arriving in
 * pieces, CompleteUtf8Prefix tells how much can be converted now; the caller keeps the remaining
 * bytes and puts them before the next piece. No state is kept between calls.
 */
#include "helpers/platform/windows/wide_text.h"

#include <windows.h>

namespace helpers {

std::wstring WideFromUtf8(std::string_view text) {
  // The system call rejects a length of 0, so empty text returns early.
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

size_t CompleteUtf8Prefix(std::string_view text) {
  // A sequence is at most four bytes: look back over up to three
  // continuation bytes for the byte that starts it.
  size_t back = 0;
  // Continuation bytes have the form 10xxxxxx, which the mask 0xC0 picks out.
  while (back < 3 && back < text.size() && (static_cast<unsigned char>(text[text.size() - 1 - back]) & 0xC0) == 0x80) {
    ++back;
  }
  if (back == text.size()) return text.size();  // nothing but continuation bytes: invalid, pass on
  const auto lead = static_cast<unsigned char>(text[text.size() - 1 - back]);
  // The lead byte gives the sequence length. For "a" E2 82, back is 1 and need is 3, more than the
  // 2 bytes present, so the result is 1; once AC follows, all 4 bytes count. After four
  // continuation bytes in a row the "lead" is one itself, need is 1 and everything passes.
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (need > back + 1) return text.size() - back - 1;  // the sequence is still missing bytes
  return text.size();
}

}  // namespace helpers

namespace helpers {

std::string WindowsErrorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n > 0 ? Utf8FromWide(std::wstring_view(buffer, n)) : "";
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  // Tested after trimming, so a message of nothing but stripped characters also falls back to the
  // number.
  if (text.empty()) text = "error " + std::to_string(code);
  return text;
}

}  // namespace helpers
