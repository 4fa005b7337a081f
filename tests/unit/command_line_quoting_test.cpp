// Arguments joined into one Windows command line come back whole when the
// started program splits it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/platform/command_line_quoting.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "helpers/platform/windows/wide.h"
#endif

namespace {

struct QuotingCase {
  std::string arg, quoted;
};

// The hard cases: where quotes and backslashes meet, and arguments that
// would vanish or split.
const QuotingCase kQuotingCases[] = {
    {"plain", "plain"},
    {"", "\"\""},
    {"a b", "\"a b\""},
    {"tab\there", "\"tab\there\""},
    {"say \"hi\"", "\"say \\\"hi\\\"\""},
    {"\"", "\"\\\"\""},
    {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
    {"C:\\dir\\", "C:\\dir\\"},  // no quotes needed: backslashes stay literal
    {"a\\\"b", "\"a\\\\\\\"b\""},
    {"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},
    {"\\\\server\\share\\x y", "\"\\\\server\\share\\x y\""},
    {"-C", "-C"},
    {"./-rf x", "\"./-rf x\""},
    {"%PATH%&|<>^", "%PATH%&|<>^"},  // no shell reads it
    {"Ångström", "Ångström"},
};

TEST(CommandLineQuoting, EachArgumentIsQuotedOnlyAsTheSplitNeeds) {
  for (const auto& c : kQuotingCases) {
    EXPECT_EQ(helpers::QuoteWindowsArgument(c.arg), c.quoted) << "[" << c.arg << "]";
  }
}

TEST(CommandLineQuoting, ProgramPathIsQuotedForSpacesAndArgumentsFollowOneSpaceApart) {
  EXPECT_EQ(helpers::WindowsCommandLine("C:\\Windows\\System32\\tar.exe", {"-cf", "a b.tar", ""}),
            "C:\\Windows\\System32\\tar.exe -cf \"a b.tar\" \"\"");
  // The program's path is read back without backslash rules: a trailing
  // backslash inside its quotes would be one too many.
  EXPECT_EQ(helpers::WindowsCommandLine("C:\\Program Files\\t.exe", {}), "\"C:\\Program Files\\t.exe\"");
}

#ifdef _WIN32
// The system's own splitter reads every argument back unchanged.
TEST(CommandLineQuoting, SystemSplitterReadsEveryArgumentBack) {
  std::vector<std::string> args;
  for (const auto& c : kQuotingCases) args.push_back(c.arg);
  const std::string program = "C:\\Program Files\\stand in\\tar.exe";
  const std::wstring line = helpers::windows::Widen(helpers::WindowsCommandLine(program, args));
  int count = 0;
  wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  std::vector<std::string> back;
  for (int i = 0; i < count; ++i) back.push_back(helpers::windows::Narrow(split[i]));
  LocalFree(split);
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(back.front(), program);
  back.erase(back.begin());
  EXPECT_EQ(back, args);
}
#endif

}  // namespace
