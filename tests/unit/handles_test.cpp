// Descriptors and threads are given back on every way out.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <new>
#include <vector>

#include "helpers/platform/io.h"
#include "helpers/platform/platform.h"
#include "helpers/workers.h"

namespace fs = std::filesystem;

namespace {

size_t OpenDescriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(Handles, FileOperationsLeaveNoDescriptorOpen) {
  const fs::path dir = fs::temp_directory_path() / ("ztv-handles-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  const std::string file = (dir / "f.txt").string();
  const size_t before = OpenDescriptors();

  // Failures after the descriptor was opened, and before.
  EXPECT_FALSE(helpers::OpenFile((dir / "sub").string()));  // a directory opens, then is refused
  EXPECT_FALSE(helpers::OpenFile((dir / "missing").string()));
  EXPECT_FALSE(helpers::WriteFileTruncating((dir / "sub").string(), "x"));
  EXPECT_FALSE(helpers::WriteFileAtomic((dir / "none" / "f").string(), "x"));
  EXPECT_FALSE(helpers::ReadRegularFile((dir / "sub").string(), 10));
  EXPECT_FALSE(helpers::ReadRegularFile("/dev/zero", 10));
  // Successes, a reader dropped without Close included.
  ASSERT_TRUE(helpers::WriteFileTruncating(file, "abc"));
  ASSERT_TRUE(helpers::WriteFileAtomic(file, "abcd"));
  {
    auto reader = helpers::OpenFile(file);
    ASSERT_TRUE(reader);
    EXPECT_EQ((*reader)->Size().value(), 4);
  }
  auto closed = helpers::OpenFile(file);
  ASSERT_TRUE(closed);
  (*closed)->Close();
  char byte;
  EXPECT_FALSE((*closed)->Read(&byte, 1));  // a closed reader says so
  (*closed)->Close();                        // and closing again does nothing
  EXPECT_FALSE(helpers::ReadRegularFile(file, 3));  // over its bound
  EXPECT_EQ(helpers::ReadRegularFile(file, 4).value(), "abcd");
  EXPECT_EQ(helpers::ReadRegularFile((dir / "missing").string(), 4).value(), std::nullopt);

  EXPECT_EQ(OpenDescriptors(), before);
  fs::remove_all(dir);
}

TEST(Workers, EveryIndexOnceAndNoMoreThreadsAtOnceThanAllowed) {
  constexpr size_t kCount = 23;
  constexpr size_t kAtOnce = 5;
  std::vector<std::atomic<int>> runs(kCount);
  std::mutex mu;
  std::condition_variable cv;
  size_t active = 0;
  size_t most = 0;
  bool allStarted = false;
  helpers::RunConcurrently(kCount, kAtOnce, [&](size_t i) {
    std::unique_lock lock(mu);
    most = std::max(most, ++active);
    // The first calls wait for each other: they can only all be running at
    // once if there are kAtOnce threads (the bound guards against a hang).
    if (active == kAtOnce) allStarted = true;
    cv.notify_all();
    if (i < kAtOnce) cv.wait_for(lock, std::chrono::seconds(30), [&] { return allStarted; });
    --active;
    ++runs[i];
  });
  EXPECT_TRUE(allStarted);
  EXPECT_EQ(most, kAtOnce);
  for (size_t i = 0; i < kCount; ++i) EXPECT_EQ(runs[i].load(), 1) << i;

  size_t calls = 0;
  helpers::RunConcurrently(3, 0, [&](size_t) { ++calls; });  // at least one thread
  EXPECT_EQ(calls, 3u);
  helpers::RunConcurrently(0, 4, [&](size_t) { ++calls; });
  EXPECT_EQ(calls, 3u);
}

TEST(Workers, AnExceptionStopsTheWorkAndIsThrownToTheCaller) {
  std::atomic<size_t> calls{0};
  EXPECT_THROW(helpers::RunConcurrently(100, 1,
                                        [&](size_t i) {
                                          ++calls;
                                          if (i == 3) throw std::bad_alloc();
                                        }),
               std::bad_alloc);
  EXPECT_EQ(calls.load(), 4u);  // no index after the failing one was started
}

TEST(Platform, TheProcessIsNotDumpable) {
  helpers::MarkNotDumpable();
  EXPECT_EQ(prctl(PR_GET_DUMPABLE), 0);
}

}  // namespace
