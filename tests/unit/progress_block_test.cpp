// The live block of transfers of several files: what it shows, that lines
// printed meanwhile stay above it, and that at the end only they remain.

#include "helpers/terminal/progress_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "fake_clock.h"
#include "fake_transport.h"
#include "helpers/terminal/output.h"
#include "terminal_screen.h"

namespace {

using helpers::ProgressBlock;
using Lines = std::vector<std::string>;

// A block drawn on a terminal of unknown width, kept in a temporary file.
class ProgressBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = std::tmpfile();
    ASSERT_NE(file_, nullptr);
    writer_ = std::make_unique<helpers::LiveWriter>(file_, 0, /*terminal=*/true);
  }
  void TearDown() override {
    if (file_) std::fclose(file_);
  }
  // What the terminal shows after everything written so far.
  Lines Screen() {
    std::fflush(file_);
    std::rewind(file_);
    std::string bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) bytes.append(buffer, n);
    testing_support::TerminalScreen screen;
    screen.Feed(bytes);
    return screen.Lines();
  }

  std::FILE* file_ = nullptr;
  std::unique_ptr<helpers::LiveWriter> writer_;
  testing_support::FakeClock clock_;
};

TEST_F(ProgressBlockTest, ShowsTheFilesInFlightAndTheTotal) {
  ProgressBlock block(writer_.get(), clock_, std::nullopt);
  block.Found(3, 3000);
  ProgressBlock::File a = block.Begin("a.csv", 1000);
  ProgressBlock::File b = block.Begin("data/reads.bin", 2000);
  a.Add(500);
  clock_.Advance(std::chrono::seconds(2));
  block.Redraw();
  EXPECT_EQ(Screen(), (Lines{"   a.csv            50.0% (500B / 1000B)",
                              "   data/reads.bin    0.0% (0B / 1.953KiB)",
                              "   0 of 3 files, 500B of 2.93KiB, 250B/s"}));
  a.Done();
  b.Add(2000);
  block.Redraw();
  EXPECT_EQ(Screen(), (Lines{"   data/reads.bin  100.0% (1.953KiB / 1.953KiB)",
                              "   1 of 3 files, 2.441KiB of 2.93KiB, 1.221KiB/s"}));
}

// Every line fits the terminal's width less one column: names are
// shortened to what the width leaves beside the figures (40 characters at
// most, 8 at least), keeping their end; then the rate goes, then the bytes;
// what still does not fit is cut.
TEST_F(ProgressBlockTest, LinesFitTheTerminalsWidth) {
  const std::string name = "files/folder/" + std::string(40, 'n') + "-end.bin";
  struct Case {
    int columns;
    std::string text;
  } cases[] = {
      // 50 less 28 columns of indent, figures and a free one
      {50, "   ..." + std::string(11, 'n') + "-end.bin    0.0% (0B / 1.953KiB)\n   0 of 1 files, 0B of 1.953KiB\n"},
      {120, "   ..." + std::string(29, 'n') + "-end.bin    0.0% (0B / 1.953KiB)\n   0 of 1 files, 0B of 1.953KiB\n"},
      {20, "   ...d.bin    0.0%\n   0 of 1 files\n"},  // the bytes go
      {12, "   ...d.bin\n   0 of 1 f\n"},               // cut
      {0, "   ..." + std::string(29, 'n') + "-end.bin    0.0% (0B / 1.953KiB)\n   0 of 1 files, 0B of 1.953KiB\n"},
  };
  for (const auto& c : cases) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    helpers::LiveWriter writer(f, c.columns, /*terminal=*/true);
    ProgressBlock block(&writer, clock_, std::nullopt);
    block.Found(1, 2000);
    ProgressBlock::File file = block.Begin(name, 2000);
    EXPECT_EQ(block.Text(), c.text) << c.columns;
    block.Finish();
    std::fclose(f);
  }
  // The rate goes before the bytes; at every width no line is wider than it less one.
  for (int columns = 4; columns <= 60; ++columns) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    helpers::LiveWriter writer(f, columns, /*terminal=*/true);
    testing_support::FakeClock clock;
    ProgressBlock block(&writer, clock, std::nullopt);
    block.Found(3, 3000);
    ProgressBlock::File a = block.Begin("a.csv", 1000);
    ProgressBlock::File b = block.Begin("data/reads.bin", 0);
    a.Add(500);
    clock.Advance(std::chrono::seconds(2));
    const std::string text = block.Text();
    for (size_t start = 0; start < text.size();) {
      const size_t end = text.find('\n', start);
      EXPECT_LE(end - start, static_cast<size_t>(columns - 1)) << columns << ": " << text;
      start = end + 1;
    }
    if (columns == 40) {
      EXPECT_TRUE(text.ends_with("\n   0 of 3 files, 500B of 2.93KiB\n")) << text;
    }
    block.Finish();
    std::fclose(f);
  }
}

TEST_F(ProgressBlockTest, LinesPrintedMeanwhileStayAndTheBlockGoes) {
  {
    ProgressBlock block(writer_.get(), clock_, std::nullopt);
    block.Found(2, 20);
    ProgressBlock::File a = block.Begin("a", 10);
    ProgressBlock::File b = block.Begin("b", 10);
    a.Add(10);
    helpers::Print(">> Uploaded:  a\n");
    a.Done();
    EXPECT_EQ(Screen(), (Lines{">> Uploaded:  a", "   b    0.0% (0B / 10B)", "   1 of 2 files, 10B of 20B"}));
    helpers::Print("Error: b failed\n");
    b.Done(/*failed=*/true);
    block.Finish();
    EXPECT_EQ(Screen(), (Lines{">> Uploaded:  a", "Error: b failed"}));
  }
  // Once it is finished Print writes to standard output again.
  testing::internal::CaptureStdout();
  helpers::Print(">> Done!\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ">> Done!\n");
  EXPECT_EQ(Screen(), (Lines{">> Uploaded:  a", "Error: b failed"}));
}

// A notice on standard error (a retry's wait, on the same terminal) is
// written while the block is erased, and the block is drawn again after it.
TEST_F(ProgressBlockTest, ANoticeOnStandardErrorIsWrittenAboveTheBlock) {
  ProgressBlock block(writer_.get(), clock_, std::nullopt);
  block.Found(1, 10);
  ProgressBlock::File a = block.Begin("a", 10);
  block.Redraw();
  std::fflush(file_);
  const long before = std::ftell(file_);
  testing::internal::CaptureStderr();
  helpers::PrintStderrAboveLiveBlock(">> Cannot reach host: refused; trying again in 4 s (attempt 4 of 6)\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            ">> Cannot reach host: refused; trying again in 4 s (attempt 4 of 6)\n");
  std::fflush(file_);
  std::string after(static_cast<size_t>(std::ftell(file_) - before), '\0');
  std::fseek(file_, before, SEEK_SET);
  ASSERT_EQ(std::fread(after.data(), 1, after.size(), file_), after.size());
  EXPECT_TRUE(after.ends_with("\033[J   a    0.0% (0B / 10B)\n   0 of 1 files, 0B of 10B\n"))
      << "erased, then drawn again: " << testing::PrintToString(after);
  EXPECT_EQ(Screen(), (Lines{"   a    0.0% (0B / 10B)", "   0 of 1 files, 0B of 10B"}));
  a.Done();
  block.Finish();
}

TEST_F(ProgressBlockTest, SkipsFailuresAndUnknownSizesInTheTotal) {
  ProgressBlock block(writer_.get(), clock_, std::nullopt);
  block.Found(4, 0, /*sizesKnown=*/false);
  block.Skip();
  block.Skip(/*failed=*/true);
  ProgressBlock::File failing = block.Begin("x", 0);
  failing.Add(1536);
  ProgressBlock::File open = block.Begin("y", 0);
  failing.Done(/*failed=*/true);
  EXPECT_EQ(Screen(), (Lines{"   y  0B", "   3 of 4 files (2 failed), 1.5KiB"}));
}

TEST_F(ProgressBlockTest, NamesAreOneShortLine) {
  ProgressBlock block(writer_.get(), clock_, std::nullopt);
  block.Found(2, 2);
  const std::string deep = "folder/" + std::string(50, 'n') + "/results.csv";
  ProgressBlock::File a = block.Begin(deep, 1);
  ProgressBlock::File b = block.Begin("\033[31mred\rname", 1);
  const Lines screen = Screen();
  ASSERT_EQ(screen.size(), 3u);
  EXPECT_EQ(screen[0], "   ..." + deep.substr(deep.size() - 37) + "    0.0% (0B / 1B)");
  EXPECT_TRUE(screen[1].starts_with("   ?[31mred?name ")) << screen[1];
}

TEST_F(ProgressBlockTest, ADisabledBlockChangesNothing) {
  ProgressBlock block(nullptr, clock_, std::chrono::milliseconds(1));
  EXPECT_FALSE(block.enabled());
  block.Found(1, 10);
  ProgressBlock::File a = block.Begin("a", 10);
  a.Add(10);
  testing::internal::CaptureStdout();
  helpers::Print(">> Uploaded:  a\n");
  a.Done();
  block.Finish();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ">> Uploaded:  a\n");
  EXPECT_EQ(Screen(), Lines{});
}

// Files begin, move and end on many threads while lines are printed: every
// line comes out whole, and at the end nothing but them is on the screen.
// A clock for which no memory is left once it is exhausted.
class ExhaustedClock : public testing_support::FakeClock {
 public:
  time_point Now() override {
    if (exhausted) throw std::bad_alloc();
    return FakeClock::Now();
  }
  std::atomic<bool> exhausted{false};
};

TEST(ProgressBlockTicker, MemoryRunningOutInARedrawEndsTheProcessWithAnError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ExhaustedClock clock;
        helpers::LiveWriter writer(stderr, 0, /*terminal=*/false);
        ProgressBlock block(&writer, clock, std::chrono::milliseconds(1));
        clock.exhausted = true;
        std::this_thread::sleep_for(std::chrono::seconds(30));  // the next tick ends the process
        std::exit(0);
      },
      testing::ExitedWithCode(1), "^Error: out of memory\n$");
}

TEST_F(ProgressBlockTest, ManyTransfersAndLinesAtOnce) {
  constexpr int kThreads = 8, kFiles = 25;
  Lines printed;
  {
    ProgressBlock block(writer_.get(), clock_, std::chrono::milliseconds(1));
    block.Found(kThreads * kFiles, kThreads * kFiles * 100);
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&block, t] {
        for (int i = 0; i < kFiles; ++i) {
          const std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
          ProgressBlock::File f = block.Begin(name, 100);
          for (int k = 0; k < 10; ++k) f.Add(10);
          helpers::Print(">> Uploaded:  " + name + "\n");
        }
      });
    }
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kFiles; ++i) printed.push_back(">> Uploaded:  t" + std::to_string(t) + "-" + std::to_string(i));
    }
  }  // the threads end first, then the block
  Lines screen = Screen();
  std::sort(screen.begin(), screen.end());
  std::sort(printed.begin(), printed.end());
  EXPECT_EQ(screen, printed);
}

}  // namespace
