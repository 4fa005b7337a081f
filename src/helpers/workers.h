#pragma once
// Work spread over a few threads: transfers that handle several files or
// batches at the same time.

#include <cstddef>
#include <functional>

namespace helpers {

// Runs work(0) ... work(count - 1) on at most `atOnce` threads (at least
// one), started in index order: a thread takes the next index each time it
// has finished one. Returns when every call has returned. When a call
// throws (memory ran out), no further index is started and the first
// exception is thrown again here, after every thread has ended.
void RunConcurrently(size_t count, size_t atOnce, const std::function<void(size_t)>& work);

}  // namespace helpers
