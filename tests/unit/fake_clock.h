#pragma once
// A clock for unit tests: time stands still until a sleep (or the test)
// moves it, so waits of minutes run at once.

#include <chrono>
#include <mutex>
#include <vector>

#include "helpers/ticker.h"

namespace testing_support {

class FakeClock : public helpers::Clock {
 public:
  time_point Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  void SleepUntil(time_point t) override {
    std::lock_guard lock(mu_);
    sleeps_.push_back(t - start_);
    if (t > now_) now_ = t;
  }
  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }
  // Time since the clock was made.
  std::chrono::nanoseconds Elapsed() {
    std::lock_guard lock(mu_);
    return now_ - start_;
  }
  // Each sleep's target, counted from the clock's start.
  std::vector<std::chrono::nanoseconds> Sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }

 private:
  std::mutex mu_;
  const time_point start_ = time_point{} + std::chrono::hours(1);
  time_point now_ = start_;
  std::vector<std::chrono::nanoseconds> sleeps_;
};

}  // namespace testing_support
