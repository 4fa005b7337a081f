// The user's state folder: where it is, and the private folder of records
// in it, which never lets a link, a foreign file or a special file stand in
// for a record.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "helpers/platform/platform.h"
#include "helpers/platform/platform_private_folder.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using helpers::PrivateFolder;

// Sets or removes an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~EnvVar() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

unsigned ModeOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

void Write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StateFolder, FromTheEnvironment) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string want;
  } cases[] = {
      {"/srv/state", "/home/ann", "/srv/state"},
      {"/srv/state//", "/home/ann", "/srv/state"},
      {"relative/state", "/home/ann", "/home/ann/.local/state"},  // not absolute: ignored
      {"", "/home/ann/", "/home/ann/.local/state"},
      {nullptr, "/home/ann", "/home/ann/.local/state"},
      {nullptr, "/", "/.local/state"},
  };
  for (const auto& c : cases) {
    EnvVar xdg("XDG_STATE_HOME", c.xdg);
    EnvVar home("HOME", c.home);
    auto dir = helpers::GetUserStateDir();
    ASSERT_TRUE(dir) << c.home;
    EXPECT_EQ(*dir, c.want) << (c.xdg ? c.xdg : "(unset)") << " " << c.home;
  }
  EnvVar xdg("XDG_STATE_HOME", nullptr);
  EnvVar home("HOME", nullptr);
  EXPECT_FALSE(helpers::GetUserStateDir());
}

class StateFolderTest : public ::testing::Test {
 protected:
  testing_support::ScratchDir scratch_{"ztv-state-"};
  fs::path base() const { return scratch_.path() / "state"; }
};

TEST_F(StateFolderTest, MadePrivateAndNeverThroughALink) {
  auto folder = PrivateFolder::Open(base().string(), {"ztv", "uploads"});
  ASSERT_TRUE(folder) << folder.error().message();
  EXPECT_EQ(folder->path(), (base() / "ztv" / "uploads").string());
  EXPECT_EQ(ModeOf(base()), 0700u);
  EXPECT_EQ(ModeOf(base() / "ztv"), 0700u);
  EXPECT_EQ(ModeOf(base() / "ztv" / "uploads"), 0700u);

  // A folder its group or others could enter is made private.
  for (const unsigned mode : {0755u, 0750u, 0770u, 0701u}) {
    ASSERT_EQ(::chmod((base() / "ztv" / "uploads").c_str(), mode), 0);
    ASSERT_TRUE(PrivateFolder::Open(base().string(), {"ztv", "uploads"}));
    EXPECT_EQ(ModeOf(base() / "ztv" / "uploads"), 0700u) << std::oct << mode;
  }

  // A link in the place of the folder is refused, whatever it leads to.
  fs::create_directories(scratch_.path() / "elsewhere");
  fs::remove_all(base() / "ztv" / "uploads");
  fs::create_directory_symlink(scratch_.path() / "elsewhere", base() / "ztv" / "uploads");
  EXPECT_FALSE(PrivateFolder::Open(base().string(), {"ztv", "uploads"}));
  EXPECT_FALSE(PrivateFolder::Open("relative/state", {"ztv"}));
}

TEST_F(StateFolderTest, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the superuser can give a folder away: run as root to check this";
  fs::create_directories(base() / "ztv" / "uploads");
  ASSERT_EQ(::chmod((base() / "ztv").c_str(), 0700), 0);
  ASSERT_EQ(::chown((base() / "ztv").c_str(), 65534, 65534), 0);
  auto folder = PrivateFolder::Open(base().string(), {"ztv", "uploads"});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), (base() / "ztv").string() + ": not the user's own folder");
}

TEST_F(StateFolderTest, ReadsOnlyTheUsersOwnRegularFiles) {
  auto folder = PrivateFolder::Open(base().string(), {"uploads"});
  ASSERT_TRUE(folder);
  const fs::path dir = folder->path();
  Write(scratch_.path() / "target", "from elsewhere");
  Write(dir / "plain", "record");
  Write(dir / "large", std::string(101, 'x'));
  fs::create_symlink(scratch_.path() / "target", dir / "link");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::optional<std::string> want;
  } cases[] = {
      {"plain", "record"}, {"large", std::nullopt}, {"link", std::nullopt},
      {"folder", std::nullopt}, {"fifo", std::nullopt}, {"missing", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(folder->Read(c.name, 100), c.want) << c.name;
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "plain").c_str(), 65534, 65534), 0);
    EXPECT_EQ(folder->Read("plain", 100), std::nullopt) << "a file of another user";
  }
}

TEST_F(StateFolderTest, WritesReplaceAndRemovalsNeverFollowALink) {
  auto folder = PrivateFolder::Open(base().string(), {"uploads"});
  ASSERT_TRUE(folder);
  const fs::path dir = folder->path();
  Write(scratch_.path() / "target", "keep me");
  fs::create_symlink(scratch_.path() / "target", dir / "r.json");

  ASSERT_TRUE(folder->Write("r.json", "first"));
  EXPECT_EQ(Read(scratch_.path() / "target"), "keep me");
  EXPECT_FALSE(fs::is_symlink(dir / "r.json"));
  EXPECT_EQ(Read(dir / "r.json"), "first");
  EXPECT_EQ(ModeOf(dir / "r.json"), 0600u);
  ASSERT_TRUE(folder->Write("r.json", "second"));
  EXPECT_EQ(Read(dir / "r.json"), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary file left";

  fs::remove(dir / "r.json");
  fs::create_symlink(scratch_.path() / "target", dir / "r.json");
  folder->Remove("r.json");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "r.json")));
  EXPECT_EQ(Read(scratch_.path() / "target"), "keep me");
}

TEST_F(StateFolderTest, RemovesOnlyItsOwnOldFiles) {
  auto folder = PrivateFolder::Open(base().string(), {"uploads"});
  ASSERT_TRUE(folder);
  const fs::path dir = folder->path();
  for (const char* name : {"old.rec", "new.rec", "old.other"}) Write(dir / name, "x");
  Write(scratch_.path() / "target", "x");
  fs::create_symlink(scratch_.path() / "target", dir / "oldlink.rec");
  const auto eightDaysAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 8);
  for (const char* name : {"old.rec", "old.other"}) fs::last_write_time(dir / name, eightDaysAgo);
  const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 8 * 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "oldlink.rec").c_str(), times, AT_SYMLINK_NOFOLLOW), 0);

  folder->RemoveOlderThan(std::chrono::hours(24 * 7), [](std::string_view n) { return n.ends_with(".rec"); });
  EXPECT_FALSE(fs::exists(dir / "old.rec"));
  EXPECT_TRUE(fs::exists(dir / "new.rec"));
  EXPECT_TRUE(fs::exists(dir / "old.other")) << "not one of its names";
  EXPECT_TRUE(fs::is_symlink(dir / "oldlink.rec")) << "not a regular file";
}

}  // namespace
