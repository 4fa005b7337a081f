// Windows: UTF-8 text written to the console in pieces.
#ifdef _WIN32
#include <gtest/gtest.h>

#include <string>

#include "helpers/platform/windows/console_control.h"

namespace {

TEST(ConsoleText, AWriteEndsBeforeASequenceStillMissingBytes) {
  struct Case {
    std::string text;
    size_t complete;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xC3", 1},                  // Å cut after its first byte
      {"a\xC3\x85", 3},              // Å whole
      {"a\xE6\x97", 1},              // 日 missing its last byte
      {"a\xF0\x9F\x98", 1},          // a four-byte sequence missing one
      {"a\xF0\x9F\x98\x80", 5},      // and whole
      {"a\x85", 2},                  // a stray continuation byte is passed on
      {"\x80\x80\x80\x80", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(helpers::CompleteUtf8Prefix(c.text), c.complete) << c.text.size();
}

}  // namespace
#endif
