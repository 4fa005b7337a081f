#include "helpers/ticker.h"

#include <algorithm>
#include <thread>

namespace helpers {

namespace {

class Steady final : public Clock {
 public:
  time_point Now() override { return std::chrono::steady_clock::now(); }
  void SleepUntil(time_point t) override { std::this_thread::sleep_until(t); }
};

}  // namespace

Clock& SteadyClock() {
  static Steady clock;
  return clock;
}

Ticker::Ticker(std::chrono::nanoseconds period, Clock& clock)
    : period_(std::max(period, std::chrono::nanoseconds(1))), clock_(clock), start_(clock.Now()) {}

int64_t Ticker::DueBy(Clock::time_point now) const {
  if (now < start_) return 0;
  return (now - start_) / period_;
}

void Ticker::Wait() {
  // Held tick: the first one due after the last taken; those that fell due
  // after it while it was held were dropped.
  if (int64_t due = DueBy(clock_.Now()); due > taken_) {
    taken_ = due;
    return;
  }
  clock_.SleepUntil(start_ + period_ * (taken_ + 1));
  // A late wake-up drops the ticks it overslept, as a held tick would.
  taken_ = std::max(taken_ + 1, DueBy(clock_.Now()));
}

}  // namespace helpers
