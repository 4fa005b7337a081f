#include "helpers/terminal/tabwriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helpers/terminal/printer.h"

namespace {

// Collects what the writer emits, one entry per emission.
struct Collector {
  std::vector<std::string> chunks;
  helpers::TabWriter::Sink sink() {
    return [this](std::string_view text) { chunks.emplace_back(text); };
  }
  std::string all() const {
    std::string out;
    for (const auto& c : chunks) out += c;
    return out;
  }
};

TEST(TabWriterTest, CatHelpPageLayout) {
  Collector out;
  auto w = helpers::NewStandardTabWriter(1, out.sink());
  auto row = helpers::newLineWriter(w);
  row("  ", "  ");
  row("  For:", "Displaying the content of a file.\n");
  row("  Usage:", "cat <FILE_ID>\n");
  row("  Examples:", "cat file-GJk1kpQ05xgQd8bP54kJFjzkz-1 [Prints content of the given file]\n");
  row("  Arguments:", "");
  row("   <FILE_ID>", "The unique identifier of the file (required)\n");
  row("  Flags:", "All flags listed below are OPTIONAL");
  row("   -h, -help", "Displays this help message and exit");
  EXPECT_TRUE(out.chunks.empty()) << "every line has a TAB, so nothing is emitted before Flush";
  w.Flush();
  EXPECT_EQ(out.all(),
            "  \t\t  \t\n"
            "  For:\t\tDisplaying the content of a file.\n"
            "\t\t\n"
            "  Usage:\tcat <FILE_ID>\n"
            "\t\t\n"
            "  Examples:\tcat file-GJk1kpQ05xgQd8bP54kJFjzkz-1 [Prints content of the given file]\n"
            "\t\t\n"
            "  Arguments:\t\t\n"
            "   <FILE_ID>\tThe unique identifier of the file (required)\n"
            "\t\t\n"
            "  Flags:\tAll flags listed below are OPTIONAL\t\n"
            "   -h, -help\tDisplays this help message and exit\t\n");
}

TEST(TabWriterTest, TablePaddedByTwo) {
  Collector out;
  auto w = helpers::NewStandardTabWriter(2, out.sink());
  w.Write("Name\tSize\tAdded\n");
  w.Write("a.txt\t12 KB\tme\n");
  w.Write("longer-name.csv\t1 B\tsomeone\n");
  w.Flush();
  // Column 0: 15 + 2 = 17, rounded to 24; column 1: 5 + 2 = 7, rounded to 8.
  EXPECT_EQ(out.all(),
            "Name\t\t\tSize\tAdded\n"
            "a.txt\t\t\t12 KB\tme\n"
            "longer-name.csv\t\t1 B\tsomeone\n");
}

TEST(TabWriterTest, CellsAreCountedInCharacters) {
  Collector out;
  auto w = helpers::NewStandardTabWriter(1, out.sink());
  // Seven two-byte characters: 7 + 1 = 8 wide (in bytes it would be 16).
  w.Write("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\tx\na\tb\n");
  w.Flush();
  EXPECT_EQ(out.all(), "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\tx\na\tb\n");
}

TEST(TabWriterTest, LineWithoutTabEndsBlockAndIsEmitted) {
  Collector out;
  auto w = helpers::NewStandardTabWriter(1, out.sink());
  w.Write("a\tb\nno tab here\n");
  ASSERT_EQ(out.chunks.size(), 1u);
  EXPECT_EQ(out.chunks[0], "a\tb\nno tab here\n");
  w.Write("longer cell\tc\n");
  w.Flush();
  // The second block is laid out on its own: 12 wide, rounded to 16.
  EXPECT_EQ(out.all(), "a\tb\nno tab here\nlonger cell\tc\n");
  Collector merged;
  auto w2 = helpers::NewStandardTabWriter(1, merged.sink());
  w2.Write("a\tb\nlonger cell\tc\n");
  w2.Flush();
  EXPECT_EQ(merged.all(), "a\t\tb\nlonger cell\tc\n");
}

TEST(TabWriterTest, BlocksPerColumnWithSpacePadding) {
  Collector out;
  helpers::TabWriter w(0, 8, 1, ' ', out.sink());
  w.Write("a\tb\tc\n");
  w.Write("aa\tb\n");
  w.Write("a\tbbbbbbbbb\tc\n");
  w.Flush();
  // Column 1 of the first and third lines are separate blocks, because the
  // second line has no tab-ended cell in column 1.
  EXPECT_EQ(out.all(), "a  b c\naa b\na  bbbbbbbbb c\n");
}

TEST(TabWriterTest, MinimumWidthAndPartialLastLine) {
  Collector out;
  helpers::TabWriter w(6, 8, 1, '.', out.sink());
  w.Write("a\tbb\nccc\t");
  w.Write("d");
  w.Flush();
  EXPECT_EQ(out.all(), "a.....bb\nccc...d");
  // Split writes are joined into the same cells; a trailing tab-ended cell
  // without a final cell is written as it stands.
  Collector out2;
  auto w2 = helpers::NewStandardTabWriter(1, out2.sink());
  w2.Write("x");
  w2.Write("y\tz");
  w2.Write("z\n");
  w2.Write("tail\t");
  w2.Flush();
  EXPECT_EQ(out2.all(), "xy\tzz\ntail");
}

TEST(TabWriterTest, FlushOfNothingEmitsNothing) {
  Collector out;
  auto w = helpers::NewStandardTabWriter(1, out.sink());
  w.Flush();
  EXPECT_TRUE(out.chunks.empty());
}

}  // namespace
