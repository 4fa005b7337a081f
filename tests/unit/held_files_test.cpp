// Temporary files held while written: a name is created once, the sweep of
// abandoned ones leaves a held file and names it was not asked about alone,
// and removes a file whose writer let go.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "helpers/platform/held_files.h"
#include "helpers/platform/platform_files.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

bool IsPart(const std::string& name) { return name.ends_with(".part"); }

TEST(HeldFiles, OnlyFilesNobodyHoldsAreSweptAway) {
  testing_support::ScratchDir scratch("ztv-held-");
  auto folder = helpers::OpenFolder(scratch.path().string());
  ASSERT_TRUE(folder) << folder.error().message();

  helpers::UniqueFd held = helpers::CreateHeldFileAt(*folder, "a.part");
  ASSERT_TRUE(held);
  ASSERT_TRUE(helpers::WriteAll(held.get(), "bytes being written"));
  errno = 0;
  EXPECT_FALSE(helpers::CreateHeldFileAt(*folder, "a.part")) << "the name is taken";
  EXPECT_EQ(errno, EEXIST);

  helpers::UniqueFd ended = helpers::CreateHeldFileAt(*folder, "b.part");
  ASSERT_TRUE(ended);
  ended.Close();  // its writer ended without removing it
  std::ofstream(scratch.path() / "c.other") << "not ours";

  EXPECT_EQ(helpers::RemoveAbandonedFilesAt(*folder, IsPart), 1);
  EXPECT_TRUE(fs::exists(scratch.path() / "a.part")) << "still held";
  EXPECT_FALSE(fs::exists(scratch.path() / "b.part"));
  EXPECT_TRUE(fs::exists(scratch.path() / "c.other"));

  held.Close();
  EXPECT_EQ(helpers::RemoveAbandonedFilesAt(*folder, IsPart), 1);
  EXPECT_FALSE(fs::exists(scratch.path() / "a.part"));
}

}  // namespace
