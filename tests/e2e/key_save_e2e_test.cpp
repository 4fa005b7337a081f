// A key that cannot be saved: `ls -key K` and `refresh-key` whose
// configuration file cannot be rewritten end with status 1 and the save's
// failure, and leave the file as it was, with no temporary file beside it.

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The names in a folder.
std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

class KeySaveE2E : public EmulatorTest {
 protected:
  // The configuration file the runs start with: its key is `key`.
  std::string Config(const std::string& key) const {
    return "{\"key\":\"" + key + "\",\"server\":\"" + emulator_->Server() + "\",\"scope\":\"private\"}";
  }
};

struct Row {
  std::string name;
  std::string configKey;           // the key stored before the run
  std::vector<std::string> args;
};

const std::vector<Row> kRows = {
    {"ls -key", "stale-key", {"ls", "-key", kTestKey}},
    {"ls -key -json", "stale-key", {"ls", "-key", kTestKey, "-json"}},
    {"refresh-key", kTestKey, {"refresh-key"}},
    {"refresh-key -json", kTestKey, {"refresh-key", "-json"}},
};

// What each row must show when saving fails with `why` (the system's text).
void ExpectSaveFailure(const Row& row, const RunResult& r, const std::string& config, const std::string& why) {
  SCOPED_TRACE(row.name);
  const bool json = row.args.back() == "-json";
  const std::string failure = "open " + config + ": " + why;
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_FALSE(Contains(r.out, "Saved authorization key")) << r.out;
  if (json) {
    EXPECT_TRUE(r.out.ends_with("{\"error\":\"" + failure + "\"}\n")) << r.out;
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_TRUE(r.out.ends_with("Error: " + failure + "\n")) << r.out;
    EXPECT_EQ(r.err, "Could not save authorization key in config file '" + config + "': " + failure + "\n");
  }
  if (row.args[0] == "refresh-key") {
    EXPECT_EQ(r.out, json ? "{\"error\":\"" + failure + "\"}\n" : "Error: " + failure + "\n");
  }
}

// A home folder that cannot be written to: as root the runs go through
// setpriv as "nobody" (permission bits do not bind root), with a home, a
// configuration file and a certificate that this user owns or can read.
TEST_F(KeySaveE2E, ReadOnlyHomeKeepsTheConfigurationAsItWas) {
  const passwd* nobody = getpwnam("nobody");
  const bool root = geteuid() == 0;
  if (root && (nobody == nullptr || access("/usr/bin/setpriv", X_OK) != 0)) {
    GTEST_SKIP() << "running as root without setpriv and a user \"nobody\": a read-only home cannot be made";
  }
  const std::string dir = MakeTempDir("ztv-keysave");
  const std::string home = dir + "/home";
  const std::string config = home + "/.ztv_config";
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(home);
  fs::copy_file(emu().CertPath(), dir + "/cert.pem");
  fs::permissions(dir + "/cert.pem", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    fs::permissions(home, fs::perms::owner_all);
    WriteFile(config, Config(row.configKey));
    chmod(config.c_str(), 0600);
    std::vector<std::string> args = row.args;
    std::string program = ZTV_BINARY;
    if (root) {
      ASSERT_EQ(chown(home.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      ASSERT_EQ(chown(config.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      program = "/usr/bin/setpriv";
      args.insert(args.begin(), {"--reuid=" + std::to_string(nobody->pw_uid),
                                 "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", "--", ZTV_BINARY});
    }
    fs::permissions(home, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    RunOptions options;
    options.cwd = dir;
    auto r = RunProgram(program, args, {{"HOME", home}, {"SSL_CERT_FILE", dir + "/cert.pem"}}, options);
    if (r.status == 126 || r.status == 127 || Contains(r.err, "setpriv")) {
      RemoveTree(dir);
      GTEST_SKIP() << "ztv cannot run as an unprivileged user here: " << r.err;
    }
    ExpectSaveFailure(row, r, config, "Permission denied");
    EXPECT_EQ(ReadFile(config), Config(row.configKey));
    EXPECT_EQ(Names(home), std::set<std::string>{".ztv_config"});
  }
  fs::permissions(home, fs::perms::owner_all);
  RemoveTree(dir);
}

// A full disk: the temporary file is made, its bytes do not fit. It is
// removed, and the old file stays. Mounting a small file system needs root.
TEST_F(KeySaveE2E, FullDiskKeepsTheConfigurationAndLeavesNoTemporaryFile) {
  const std::string home = work_ + "/full-home";
  const std::string config = home + "/.ztv_config";
  fs::create_directories(home);
  if (geteuid() != 0 || mount("tmpfs", home.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "mounting a small file system needs root";
  }
  struct Unmount {
    const std::string& dir;
    ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
  } unmount{home};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    std::remove((home + "/filler").c_str());
    WriteFile(config, Config(row.configKey));
    chmod(config.c_str(), 0600);
    {
      // Every byte the file system has left.
      std::ofstream filler(home + "/filler", std::ios::binary);
      const std::string block(4096, 'f');
      while (filler.write(block.data(), block.size())) filler.flush();
    }
    RunOptions options;
    options.env["HOME"] = home;
    auto r = Ztv(row.args, options);
    const std::string why = "No space left on device";
    const bool json = row.args.back() == "-json";
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The temporary file was made: the failure is its write (or its sync).
    EXPECT_TRUE(Contains(r.out, ": " + why + (json ? "\"}\n" : "\n"))) << r.out;
    EXPECT_FALSE(Contains(r.out, "Saved authorization key")) << r.out;
    if (json) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(r.err.starts_with("Could not save authorization key in config file '" + config + "': ")) << r.err;
      EXPECT_TRUE(r.err.ends_with(": " + why + "\n")) << r.err;
    }
    EXPECT_EQ(ReadFile(config), Config(row.configKey));
    EXPECT_EQ(Names(home), (std::set<std::string>{".ztv_config", "filler"}));
  }
}

}  // namespace
}  // namespace e2e
