#include "helpers/terminal/spinner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

const std::string kClear = "\r\033[K";

// An interval far longer than any test, so that only the first frame (drawn
// at once by the task) can appear.
std::unique_ptr<helpers::Spinner> SlowSpinner(const std::string& message) {
  return std::make_unique<helpers::Spinner>(message, helpers::DefaultFrames, 1h);
}

TEST(SpinnerTest, DefaultsOfNewSpinner) {
  ASSERT_EQ(helpers::DefaultFrames.size(), 10u);
  EXPECT_EQ(helpers::DefaultFrames.front(), "\xe2\xa0\x8b");  // U+280B
  EXPECT_EQ(helpers::DefaultFrames.back(), "\xe2\xa0\x8f");   // U+280F
  EXPECT_EQ(helpers::DefaultInterval, 500ms);
  auto s = helpers::NewSpinner("Waiting");
  testing::internal::CaptureStdout();
  s->drawFrame(0);
  s->drawFrame(11);  // wraps around the ten frames
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r\xe2\xa0\x8b Waiting\r\xe2\xa0\x99 Waiting");
}

TEST(SpinnerTest, StopWithoutStartPrintsNothing) {
  auto s = SlowSpinner("idle");
  testing::internal::CaptureStdout();
  s->Stop();
  s->Stop();
  s.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SpinnerTest, StartTwiceRunsOneTaskAndStopTwiceClearsOnce) {
  auto s = SlowSpinner("Waiting for workstation");
  testing::internal::CaptureStdout();
  s->Start();
  s->Start();
  s->Stop();
  s->Stop();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r\xe2\xa0\x8b Waiting for workstation" + kClear);
}

TEST(SpinnerTest, RestartAfterStopAndUpdatedMessage) {
  auto s = SlowSpinner("first");
  testing::internal::CaptureStdout();
  s->Start();
  s->Stop();
  s->UpdateMessage("second");
  s->Start();
  s->Stop();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\r\xe2\xa0\x8b first" + kClear + "\r\xe2\xa0\x8b second" + kClear);
}

TEST(SpinnerTest, DestroyingARunningSpinnerStopsIt) {
  auto s = SlowSpinner("bye");
  testing::internal::CaptureStdout();
  s->Start();
  s.reset();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\r\xe2\xa0\x8b bye" + kClear);
}

TEST(SpinnerTest, FastTicksEndCleanlyOnStop) {
  helpers::Spinner s("tick", {"a", "b"}, 1ms);
  testing::internal::CaptureStdout();
  s.Start();
  std::this_thread::sleep_for(20ms);
  s.Stop();
  const std::string out = testing::internal::GetCapturedStdout();
  // Whatever number of frames was drawn, the output starts with frame 0 and
  // ends with the erased line: nothing is drawn after Stop.
  ASSERT_GE(out.size(), 7u + kClear.size());
  EXPECT_EQ(out.substr(0, 7), "\ra tick");
  EXPECT_EQ(out.substr(out.size() - kClear.size()), kClear);
  EXPECT_EQ(out.find(kClear), out.size() - kClear.size());
}

}  // namespace

namespace {

// On a narrow terminal the frame and message are cut to the width less one
// column: a line that wrapped would leave a line behind at every frame.
TEST(SpinnerTest, TheLineFitsANarrowTerminal) {
  struct Case {
    int columns;
    std::string drawn;
  } cases[] = {
      {30, "\r\xe2\xa0\x8b Waiting for workstation to "},  // 29 characters
      {80, "\r\xe2\xa0\x8b Waiting for workstation to launch..."},
      {0, "\r\xe2\xa0\x8b Waiting for workstation to launch..."},  // width unknown
      {2, "\r\xe2\xa0\x8b"},
  };
  for (const auto& c : cases) {
    helpers::Spinner s("Waiting for workstation to launch...", helpers::DefaultFrames, 1h);
    s.SetWidth([&] { return c.columns; });
    testing::internal::CaptureStdout();
    s.drawFrame(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.drawn) << c.columns;
  }
}

}  // namespace
