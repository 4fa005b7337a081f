// The ticker of waits, and the duration texts shown when a wait gives up.

#include "helpers/ticker.h"

#include <gtest/gtest.h>

#include "fake_clock.h"
#include "helpers/strings.h"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeClock;
using Spans = std::vector<std::chrono::nanoseconds>;

TEST(Ticker, TicksFallEveryPeriodFromTheStart) {
  FakeClock clock;
  helpers::Ticker ticker(15s, clock);
  ticker.Wait();
  clock.Advance(4s);  // work between ticks does not shift them
  ticker.Wait();
  ticker.Wait();
  EXPECT_EQ(clock.Sleeps(), (Spans{15s, 30s, 45s}));
  EXPECT_EQ(clock.Elapsed(), 45s);
}

TEST(Ticker, HoldsOneMissedTickAndDropsTheRest) {
  FakeClock clock;
  helpers::Ticker ticker(15s, clock);
  clock.Advance(20s);  // tick 1 fell due meanwhile: taken at once
  ticker.Wait();
  EXPECT_EQ(clock.Elapsed(), 20s);
  ticker.Wait();  // then tick 2, on time
  EXPECT_EQ(clock.Elapsed(), 30s);
  clock.Advance(40s);  // ticks 3 and 4 (45 s, 60 s) fell due: one is held, one dropped
  ticker.Wait();
  EXPECT_EQ(clock.Elapsed(), 70s);
  ticker.Wait();
  EXPECT_EQ(clock.Elapsed(), 75s);  // tick 5
  EXPECT_EQ(clock.Sleeps(), (Spans{30s, 75s}));
}

TEST(Ticker, ALateWakeUpDropsTheTicksItOverslept) {
  // A clock whose sleeps overshoot by 25 s, as on a suspended machine.
  struct Oversleeping : FakeClock {
    void SleepUntil(time_point t) override { FakeClock::SleepUntil(t + 25s); }
  } clock;
  helpers::Ticker ticker(10s, clock);
  ticker.Wait();  // woke at 35 s: tick 1 delivered, ticks 2 and 3 lost
  EXPECT_EQ(clock.Elapsed(), 35s);
  ticker.Wait();  // sleeps for tick 4 (40 s), wakes at 65 s
  EXPECT_EQ(clock.Elapsed(), 65s);
  EXPECT_EQ(clock.Sleeps(), (Spans{35s, 65s}));
}

TEST(FormatDuration, CompactUnits) {
  struct Case {
    std::chrono::nanoseconds span;
    const char* text;
  } cases[] = {
      {600s, "10m0s"},       {15s, "15s"},       {0s, "0s"},           {1h + 5s, "1h0m5s"},
      {90min, "1h30m0s"},    {1500ms, "1.5s"},   {61s + 250ms, "1m1.25s"}, {500ms, "500ms"},
      {1ms + 500us, "1.5ms"}, {2us, "2\u00b5s"},  {999ns, "999ns"},     {-15s, "-15s"},
  };
  for (const auto& c : cases) EXPECT_EQ(helpers::FormatDuration(c.span), c.text) << c.span.count();
}

}  // namespace
