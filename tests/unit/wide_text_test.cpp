// Windows: UTF-8 text meets the system's UTF-16 calls.
#ifdef _WIN32
#include <gtest/gtest.h>

#include "helpers/platform/windows/wide_text.h"

namespace {

TEST(WideText, ConvertsBothWaysAndReplacesInvalidBytes) {
  const std::string text = "a Å Ωμέγα 日本 \xF0\x9F\x98\x80";
  EXPECT_EQ(helpers::WideFromUtf8(text), L"a \u00C5 \u03A9\u03BC\u03AD\u03B3\u03B1 \u65E5\u672C \U0001F600");
  EXPECT_EQ(helpers::Utf8FromWide(helpers::WideFromUtf8(text)), text);
  EXPECT_EQ(helpers::WideFromUtf8("x\xFFy"), L"x\uFFFDy");
}

TEST(WideText, AWriteEndsBeforeASequenceStillMissingBytes) {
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
