// upload-asset end to end against the emulator, with the real archiver and
// with fake ones first on the search path.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
// Everything under a folder: files by content, links by target, folders as "/".
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "/";
    } else {
      out[rel] = ReadFile(it->path().string());
    }
  }
  return out;
}

class AssetE2E : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    tmp_ = MakeTempDir("ztv-asset-tmp");
    bin_ = MakeTempDir("ztv-asset-bin");
    WriteFile(work_ + "/read me.md", "# An asset\n");
  }
  void TearDown() override {
    RemoveTree(tmp_);
    RemoveTree(bin_);
    EmulatorTest::TearDown();
  }

  // A tree with nested folders, an empty folder and file, awkward names and
  // a link; `bigBytes` more in one file.
  void MakeTree(const std::string& root, size_t bigBytes = 0) {
    const fs::path r = work_ + "/" + root;
    fs::create_directories(r / "sub" / "deeper");
    fs::create_directories(r / "empty dir");
    WriteFile((r / "top.txt").string(), "top");
    WriteFile((r / "sub" / "a b 'c'.txt").string(), "spaces and quotes");
    WriteFile((r / "sub" / "deeper" / "z.bin").string(), RandomBytes(3000, 7));
    WriteFile((r / "sub.txt").string(), "after the folder sub in byte order");
    WriteFile((r / "zero").string(), "");
    fs::create_symlink("top.txt", r / "link");
    if (bigBytes) WriteFile((r / "big.bin").string(), RandomBytes(bigBytes, 9));
  }
  RunResult Asset(const std::string& root, const std::string& name, std::vector<std::string> extra = {},
                  RunOptions options = {}) {
    options.env["TMPDIR"] = tmp_;
    std::vector<std::string> args{"upload-asset", "-root", root, "-name", name, "-readme", "read me.md"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Ztv(args, options);
  }
  // A program named "tar" first on the search path.
  RunOptions FakeTar(const std::string& script) {
    WriteFile(bin_ + "/tar", "#!/bin/sh\n" + script);
    fs::permissions(bin_ + "/tar", fs::perms::owner_all);
    RunOptions options;
    options.env["PATH"] = bin_ + ":" + std::getenv("PATH");
    return options;
  }
  std::string AssetUid(const std::string& out) {
    const std::string marker = ">> Done! Access your asset at https://" + emu().Server() + "/home/assets/";
    size_t at = out.find(marker);
    if (at == std::string::npos) return "";
    at += marker.size();
    return out.substr(at, out.find('\n', at) - at);
  }
  // The stored archive unpacked into a new folder.
  std::map<std::string, std::string> Unpacked(const std::string& uid) {
    auto bytes = emu().FileBytes(uid);
    EXPECT_TRUE(bytes.has_value()) << "the asset must be closed";
    if (!bytes) return {};
    const std::string out = MakeTempDir("ztv-asset-out");
    WriteFile(out + ".archive", *bytes);
    auto r = RunProgram("/usr/bin/env", {"tar", "-xf", out + ".archive", "-C", out}, {}, {});
    EXPECT_EQ(r.status, 0) << r.err;
    auto tree = Snapshot(out);
    RemoveTree(out);
    fs::remove(out + ".archive");
    return tree;
  }
  // Nothing of an archive anywhere: the temporary folder is empty and the
  // working folder holds exactly what it held before.
  void ExpectNothingLeft(const std::map<std::string, std::string>& workBefore, const std::string& what) {
    EXPECT_TRUE(fs::is_empty(tmp_)) << what;
    EXPECT_EQ(Snapshot(work_), workBefore) << what;
  }

  std::string tmp_, bin_;
};

TEST_F(AssetE2E, NestedTreeArrivesWholeAsTarAndTarGz) {
  // A root whose name is full of shell and option syntax reaches the archiver whole.
  const std::string root = "-tree; $(touch pwned) 'q'";
  MakeTree(root, 17 * MiB);
  WriteFile(work_ + "/x.tar", "a file of the user's named like the asset");
  const auto before = Snapshot(work_);
  const std::vector<std::string> paths = {"big.bin", "link", "sub/a b 'c'.txt", "sub/deeper/z.bin", "sub.txt",
                                          "top.txt", "zero"};
  struct Case {
    std::string name;
    size_t chunks;
  } cases[] = {{"x.tar", 2}, {"x.tar.gz", 2}};
  for (const auto& c : cases) {
    emu().ClearJournal();
    auto r = Asset(root, c.name, {"-chunksize", "16777216"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with(">> Archiving asset...\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, ">| Uploaded 100%\n>> Finalizing asset...\n>> Done! Access your asset at ")) << r.out;
    const std::string uid = AssetUid(r.out);
    ASSERT_FALSE(uid.empty()) << r.out;

    auto created = Requests("POST", "/api/create_asset");
    ASSERT_EQ(created.size(), 1u);
    auto body = nlohmann::json::parse(created[0].body);
    EXPECT_EQ(body["name"], c.name);
    EXPECT_EQ(body["description"], "# An asset\n");
    EXPECT_EQ(body["paths"].get<std::vector<std::string>>(), paths) << "walk order, no folders";
    // The random file does not compress: both archives need two chunks.
    EXPECT_EQ(Requests("PUT", "/storage/upload/").size(), c.chunks) << c.name;

    auto unpacked = Unpacked(uid);
    auto source = Snapshot(work_ + "/" + root);
    EXPECT_EQ(unpacked, source) << c.name;
    EXPECT_EQ(emu().Node(uid)->state, "closed");
    ExpectNothingLeft(before, c.name);
  }
  EXPECT_FALSE(fs::exists(work_ + "/pwned"));
}

TEST_F(AssetE2E, ANameWithFoldersIsSentAsGivenAndWritesNothingOutside) {
  MakeTree("tree");
  const std::string outside = "ztv-e2e-" + std::to_string(::getpid()) + ".tar";
  ASSERT_FALSE(fs::exists(work_ + "/../" + outside));
  const auto before = Snapshot(work_);
  for (const std::string& name : {"../" + outside, work_ + "/tree/" + outside, "sub/" + outside}) {
    emu().ClearJournal();
    auto r = Asset("tree", name, {"-json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto result = nlohmann::json::parse(r.out);  // JSON mode: the record alone
    ASSERT_EQ(result.size(), 1u) << r.out;
    EXPECT_TRUE(result["url"].get<std::string>().starts_with("https://" + emu().Server() + "/home/assets/"));
    EXPECT_EQ(nlohmann::json::parse(Requests("POST", "/api/create_asset").at(0).body)["name"], name);
    EXPECT_FALSE(fs::exists(work_ + "/../" + outside)) << name;
    ExpectNothingLeft(before, name);
  }
}

TEST_F(AssetE2E, FailuresLeaveNoArchiveBehind) {
  MakeTree("tree");
  const auto before = Snapshot(work_);
  auto refusedChunk = [this] {
    zemu::FaultRule rule;
    rule.method = "PUT";
    rule.pathPrefix = "/storage/upload/";
    rule.status = 403;
    rule.times = -1;
    emu().AddFault(rule);
  };
  auto refusedClose = [this] {
    zemu::FaultRule rule;
    rule.method = "POST";
    rule.pathPrefix = "/api/close_asset";
    rule.status = 409;
    emu().AddFault(rule);
  };
  struct Case {
    std::string what;
    RunOptions options;
    std::function<void()> faults;
    std::string message;
  } cases[] = {
      {"an archiver that writes part of the archive and fails",
       FakeTar("printf partial > \"$2\"\nexit 1\n"), [] {}, ": exit status 1\n"},
      {"no archiver", [this] {
         RunOptions o;
         o.env["PATH"] = bin_ + "-none";
         return o;
       }(),
       [] {}, "Error: exec: \"tar\": No such file or directory\n"},
      {"a chunk the storage refuses", {}, refusedChunk, "Error: API error (status 403): Injected fault: status 403\n"},
      {"a refused close", {}, refusedClose, "Error: POST Request to 'https://"},
  };
  for (auto& c : cases) {
    emu().ClearFaults();
    emu().ClearJournal();
    c.faults();
    auto r = Asset("tree", "x.tar", {}, c.options);
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, c.message)) << c.what << "\n" << r.out;
    EXPECT_FALSE(Contains(r.out, ">> Done!")) << c.what;
    ExpectNothingLeft(before, c.what);
  }
  emu().ClearFaults();
}

// The archiver's own message reaches standard error, and the error says
// where the archive was being written.
TEST_F(AssetE2E, TheArchiversMessageAndTheArchiveFolderAreShown) {
  MakeTree("tree");
  auto r = Asset("tree", "x.tar", {}, FakeTar("echo 'tar: ./top.txt: Cannot open: Permission denied' >&2\nexit 2\n"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tar: ./top.txt: Cannot open: Permission denied\n");
  const std::string folder = fs::canonical(tmp_).string() + "/ztv-asset-";
  EXPECT_TRUE(r.out.ends_with(": exit status 2\n") && Contains(r.out, "Error: archiving into " + folder)) << r.out;
}

// A TMPDIR inside the asset's root: the archive is made elsewhere, so it
// holds the root's own entries and nothing of its temporary folder.
TEST_F(AssetE2E, ATemporaryFolderInsideTheRootIsNotArchived) {
  MakeTree("tree");
  fs::create_directories(work_ + "/tree/tmp");
  RunOptions options;
  options.env["TMPDIR"] = work_ + "/tree/tmp";
  auto r = Ztv({"upload-asset", "-root", "tree", "-name", "x.tar", "-readme", "read me.md"}, options);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string uid = AssetUid(r.out);
  ASSERT_FALSE(uid.empty()) << r.out;
  EXPECT_EQ(Unpacked(uid), Snapshot(work_ + "/tree"));
  EXPECT_TRUE(fs::is_empty(work_ + "/tree/tmp"));
}

// The readme must be a regular file (links followed) of at most 1 MiB; any
// other is refused before the service is asked to create the asset.
TEST_F(AssetE2E, TheReadmeIsARegularFileOfAtMostOneMebibyte) {
  MakeTree("tree");
  WriteFile(work_ + "/big.md", std::string(1024 * 1024 + 1, 'r'));
  WriteFile(work_ + "/full.md", std::string(1024 * 1024, 'r'));
  fs::create_symlink("/dev/zero", work_ + "/zero.md");
  struct Case {
    std::string readme, message;
  } cases[] = {
      {"/dev/zero", "Error: readme: read /dev/zero: not a regular file\n"},
      {"zero.md", "Error: readme: read zero.md: not a regular file\n"},
      {"big.md", "Error: readme: read big.md: larger than 1048576 bytes\n"},
      {"full.md", ""},
  };
  for (const auto& c : cases) {
    emu().ClearJournal();
    RunOptions options;
    options.env["TMPDIR"] = tmp_;
    auto r = Ztv({"upload-asset", "-root", "tree", "-name", "x.tar", "-readme", c.readme}, options);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << c.readme << ": " << r.out;
      EXPECT_EQ(Requests("POST", "/api/create_asset").size(), 1u);
      continue;
    }
    EXPECT_EQ(r.status, 1) << c.readme;
    EXPECT_EQ(r.out, c.message);
    EXPECT_TRUE(Requests("POST", "/api/create_asset").empty()) << c.readme;
    EXPECT_TRUE(fs::is_empty(tmp_)) << c.readme;
  }
}

TEST_F(AssetE2E, AnInterruptWhileArchivingEndsTheArchiverAndRemovesTheArchive) {
  MakeTree("tree");
  const auto before = Snapshot(work_);
  for (const char* signal : {"INT", "TERM"}) {
    const std::string marker = tmp_ + "-archiver-pid";
    // The fake archiver writes part of the archive, tells ztv to stop, and
    // would go on for a long time.
    auto options = FakeTar("printf partial > \"$2\"\necho $$ > '" + marker + "'\nkill -" + signal +
                           " $PPID\nexec sleep 60\n");
    auto r = Asset("tree", "x.tar", {}, options);
    EXPECT_EQ(r.status, 128 + (std::string(signal) == "INT" ? SIGINT : SIGTERM)) << r.out << r.err;
    ExpectNothingLeft(before, signal);
    const pid_t archiver = std::stoi(ReadFile(marker));
    EXPECT_NE(::kill(archiver, 0), 0) << "the archiver was ended with ztv: " << signal;
    fs::remove(marker);
  }
}

}  // namespace
}  // namespace e2e
