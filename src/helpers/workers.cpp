#include "helpers/workers.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace helpers {

void RunConcurrently(size_t count, size_t atOnce, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::mutex failedMu;
  std::exception_ptr failed;
  const size_t threadCount = std::min(std::max<size_t>(atOnce, 1), count);
  {
    // Joined when they go out of scope, also when starting a later one fails.
    std::vector<std::jthread> threads;
    threads.reserve(threadCount);
    for (size_t t = 0; t < threadCount; ++t) {
      threads.emplace_back([&] {
        for (size_t i = next++; i < count; i = next++) {
          try {
            work(i);
          } catch (...) {
            // An exception leaving a thread would end the process at once.
            std::lock_guard lock(failedMu);
            if (!failed) failed = std::current_exception();
            next = count;
          }
        }
      });
    }
  }
  if (failed) std::rethrow_exception(failed);
}

}  // namespace helpers
