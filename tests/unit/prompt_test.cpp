// The selection prompt's window: highlight movement, paging and markers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/terminal/prompt.h"
#include "helpers/utf8.h"

namespace {

using helpers::SelectCursor;

TEST(PromptSelectCursor, MovesWithinTheListAndKeepsTheHighlightVisible) {
  struct Case {
    size_t count;
    std::string keys;  // u, d: up, down; r, l: page right, left
    size_t highlight, top;
  } cases[] = {
      {2, "", 0, 0},      {2, "u", 0, 0},      {2, "ddd", 1, 0}, {7, "dddddd", 6, 2},
      {7, "ddddddu", 5, 2}, {7, "dddddduuuu", 2, 2}, {7, "ddddddQuuuuu", 1, 1}, {12, "r", 5, 5},
      {12, "rr", 10, 7},  {12, "rrr", 11, 7},  {12, "rrrl", 6, 2},    {12, "rrrll", 1, 0},  {12, "rrrlll", 0, 0},
      {3, "r", 2, 0},     {0, "durl", 0, 0},
  };
  for (const auto& c : cases) {
    SelectCursor cursor(c.count);
    for (char k : c.keys) {
      if (k == 'u') cursor.Up();
      if (k == 'd') cursor.Down();
      if (k == 'r') cursor.PageDown();
      if (k == 'l') cursor.PageUp();
    }
    EXPECT_EQ(cursor.Highlight(), c.highlight) << c.count << " " << c.keys;
    EXPECT_EQ(cursor.Top(), c.top) << c.count << " " << c.keys;
  }
}

TEST(PromptRenderSelect, HelpLabelAtMostFiveItemsAndMarkers) {
  std::vector<std::string> items{"one", "two", "three", "four", "five", "six", "seven"};
  SelectCursor cursor(items.size());
  for (int i = 0; i < 5; ++i) cursor.Down();  // highlight "six": window two..six
  items[5] = "six\xc2\x9b" "2J";  // a C1 control (CSI) in a name from the service
  auto lines = helpers::RenderSelect("Pick\x1b[2J", items, cursor);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "Use the arrow keys to navigate: \u2193 \u2191 \u2192 \u2190");
  EXPECT_EQ(lines[1], "? Pick?[2J: ");  // control characters never reach the terminal
  EXPECT_EQ(lines[2], "\u2191   two");
  EXPECT_EQ(lines[5], "    five");
  EXPECT_EQ(lines[6], "\u2193 \u25b8 six?2J");
}

}  // namespace

namespace {

// On a narrow terminal every item fits the width less one column and keeps
// its closing "(...)" (a file's UID, what tells the items apart), losing
// the text before it; the label stays whole.
TEST(PromptRenderSelect, NarrowTerminalsKeepTheClosingPartOfEachItem) {
  const std::string uid = "(file-GJk1kpQ05xgQd8bP54kJFjzkz-1)";
  std::vector<std::string> items{"created 2027-01-02T10:00:00Z - 1.5 GB - big.bin " + uid, "short " + uid, "plain"};
  SelectCursor cursor(items.size());
  for (int width : {40, 60, 120}) {
    auto lines = helpers::RenderSelect("Multiple files found matching the given name, select which to download", items,
                                       cursor, width);
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 2; i < lines.size(); ++i) {
      EXPECT_LE(helpers::utf8::RuneCount(lines[i]), static_cast<size_t>(width - 1)) << width << ": " << lines[i];
    }
    EXPECT_TRUE(lines[2].ends_with(uid)) << width << ": " << lines[2];
    EXPECT_TRUE(lines[3].ends_with(uid)) << width << ": " << lines[3];
    EXPECT_EQ(lines[1], "? Multiple files found matching the given name, select which to download: ");
  }
  auto wide = helpers::RenderSelect("Pick", items, cursor, 120);
  EXPECT_EQ(wide[2], "  \u25b8 " + items[0]);  // room enough: nothing cut
  EXPECT_EQ(wide[1], "? Pick: ");
}

}  // namespace
