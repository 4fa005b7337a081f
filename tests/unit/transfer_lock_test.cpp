// One run per transfer: the lock on a file beside the record conflicts
// with any other holder (another open of it, in this process too), goes
// when its holder lets go, never follows a link, and old lock files nobody
// holds are removed.

#include <gtest/gtest.h>

#include <filesystem>

#include "helpers/platform/platform_private_folder.h"
#include "helpers/platform/transfer_lock.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using helpers::PrivateFolder;
using helpers::TransferLock;

TEST(TransferLock, OneHolderAtATimeUntilItLetsGo) {
  testing_support::ScratchDir scratch("ztv-lock-");
  auto folder = PrivateFolder::Open(scratch.path().string(), {"locks"});
  ASSERT_TRUE(folder) << folder.error().message();
  const fs::path file = scratch.path() / "locks" / "a.lock";
  {
    auto first = TransferLock::Take(*folder, "a.lock");
    ASSERT_TRUE(first && *first);
    auto second = TransferLock::Take(*folder, "a.lock");
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second) << "held by the first";
    auto other = TransferLock::Take(*folder, "b.lock");
    EXPECT_TRUE(other && *other) << "another transfer has its own lock";
  }
  // Released with its holder; the file stays for the next run.
  EXPECT_TRUE(fs::exists(file));
  auto again = TransferLock::Take(*folder, "a.lock");
  ASSERT_TRUE(again && *again);
  (*again)->Finish();
  EXPECT_FALSE(fs::exists(file)) << "a finished transfer takes its lock file along";
  auto after = TransferLock::Take(*folder, "a.lock");
  EXPECT_TRUE(after && *after);
}

// A suite of its own: Wine, where the Windows build's unit tests run, makes
// no symbolic links.
TEST(TransferLockLink, ALinkInALockFilesPlaceIsNotFollowed) {
  testing_support::ScratchDir scratch("ztv-lock-");
  auto folder = PrivateFolder::Open(scratch.path().string(), {"locks"});
  ASSERT_TRUE(folder) << folder.error().message();
  fs::create_symlink(scratch.path() / "elsewhere", scratch.path() / "locks" / "c.lock");
  EXPECT_FALSE(TransferLock::Take(*folder, "c.lock"));
  EXPECT_FALSE(fs::exists(scratch.path() / "elsewhere"));
}

TEST(TransferLock, OnlyOldLockFilesThatNobodyHoldsAreRemoved) {
  testing_support::ScratchDir scratch("ztv-lock-");
  auto folder = PrivateFolder::Open(scratch.path().string(), {"locks"});
  ASSERT_TRUE(folder);
  const fs::path dir = scratch.path() / "locks";
  for (const char* name : {"old.lock", "held.lock", "new.lock", "old.other"}) {
    auto lock = TransferLock::Take(*folder, name);
    ASSERT_TRUE(lock && *lock);
  }
  for (const char* name : {"old.lock", "held.lock", "old.other"}) {
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
  }
  auto held = TransferLock::Take(*folder, "held.lock");
  ASSERT_TRUE(held && *held);
  TransferLock::RemoveUnheldOlderThan(*folder, std::chrono::hours(24 * 7),
                                      [](std::string_view name) { return name.ends_with(".lock"); });
  EXPECT_FALSE(fs::exists(dir / "old.lock"));
  EXPECT_TRUE(fs::exists(dir / "held.lock")) << "a run still holds it";
  EXPECT_TRUE(fs::exists(dir / "new.lock"));
  EXPECT_TRUE(fs::exists(dir / "old.other")) << "not a name it was asked about";
}

}  // namespace
