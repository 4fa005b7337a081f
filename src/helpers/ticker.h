#pragma once
// A clock for waits that tests can replace, and a ticker on top of it that
// behaves like a periodic timer with a one-tick buffer: ticks fall every
// period counted from the ticker's start, a tick that falls due while nobody
// waits is held (at most one), and further ticks missed meanwhile are dropped.

#include <chrono>
#include <cstdint>

namespace helpers {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point Now() = 0;
  // Returns at `t` or later.
  virtual void SleepUntil(time_point t) = 0;
};

// The steady clock and real sleeps.
Clock& SteadyClock();

class Ticker {
 public:
  Ticker(std::chrono::nanoseconds period, Clock& clock);

  // Returns at the next tick, or at once when a tick is held.
  void Wait();

 private:
  // Ticks that have fallen due by `now`, counted from the start.
  int64_t DueBy(Clock::time_point now) const;

  std::chrono::nanoseconds period_;
  Clock& clock_;
  Clock::time_point start_;
  int64_t taken_ = 0;  // ticks delivered or dropped so far
};

}  // namespace helpers
