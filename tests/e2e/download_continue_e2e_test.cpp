// Downloads that are cut continue where they stopped: a single stream and
// a batch file continue from the first missing byte with a range of the
// same content; a file that changed meanwhile fails the download, which
// keeps the old file.

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kCut = 1 << 20;

class DownloadContinues : public EmulatorTest {
 protected:
  // A fresh folder `name` below the work folder, holding an old `file`.
  std::string OldFileIn(const std::string& name, const std::string& file) {
    const std::string dir = work_ + "/" + name;
    fs::create_directories(dir);
    WriteFile(dir + "/" + file, "old");
    return dir;
  }

  RunResult Run(std::vector<std::string> args) {
    RunOptions options;
    options.env = {{"ZTV_TEST_RETRY_WAITS", home_ + "/waits"}};
    return Ztv(args, options);
  }

  // The storage GETs of the file `name` in the journal, in order.
  std::vector<zemu::JournalEntry> StorageGets(const std::string& name) {
    std::vector<zemu::JournalEntry> out;
    for (const auto& j : emu().Journal()) {
      if (j.method == "GET" && j.path.starts_with("/storage/download/") && j.path.ends_with("/" + name)) out.push_back(j);
    }
    return out;
  }

  // A cut of the storage GETs of `name` after kCut bytes, once.
  static zemu::FaultRule CutOnce(const std::string& name) {
    zemu::FaultRule rule;
    rule.method = "GET";
    rule.pathPrefix = "/storage/download/";
    rule.pathContains = "/" + name;
    rule.drop = true;
    rule.dropAfterBytes = kCut;
    return rule;
  }

  static std::string Header(const zemu::JournalEntry& j, const std::string& name) {
    auto it = j.headers.find(name);
    return it == j.headers.end() ? "" : it->second;
  }
};

TEST_F(DownloadContinues, ASingleStreamCutOnceContinuesFromTheFirstMissingByte) {
  const std::string bytes = RandomBytes(3 * MiB, 41);
  const std::string uid = emu().AddFile("private", 0, "one.bin", bytes);
  const std::string dir = OldFileIn("single", "one.bin");
  emu().AddFault(CutOnce("one.bin"));
  emu().ClearJournal();
  auto r = Run({"download", uid, "-output", dir + "/", "-overwrite", "true"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(ReadFile(dir + "/one.bin") == bytes);
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"one.bin"});
  EXPECT_EQ(ReadFile(home_ + "/waits"), "1000\n") << "the retry policy's first wait";
  const auto gets = StorageGets("one.bin");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(Header(gets[0], "range"), "");
  const std::string range = Header(gets[1], "range");
  ASSERT_TRUE(range.starts_with("bytes=") && range.ends_with("-")) << range;
  const int64_t from = std::stoll(range.substr(6));
  EXPECT_TRUE(from > 0 && from <= kCut) << range;
  // The first reply's strong ETag names the content asked for.
  const std::string ifRange = Header(gets[1], "if-range");
  EXPECT_TRUE(ifRange.size() > 2 && ifRange.front() == '"') << ifRange;
  for (const auto& get : gets) EXPECT_EQ(Header(get, "accept-encoding"), "identity");
}

TEST_F(DownloadContinues, ABatchFileCutOnceContinues) {
  const std::string a = RandomBytes(3 * MiB, 42), b = RandomBytes(2 * MiB, 43);
  const std::string uidA = emu().AddFile("private", 0, "a.bin", a);
  const std::string uidB = emu().AddFile("private", 0, "b.bin", b);
  const std::string dir = OldFileIn("batch", "a.bin");
  emu().AddFault(CutOnce("a.bin"));
  emu().ClearJournal();
  auto r = Run({"download", uidA, uidB, "-output", dir + "/", "-overwrite", "true"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(ReadFile(dir + "/a.bin") == a);
  EXPECT_TRUE(ReadFile(dir + "/b.bin") == b);
  EXPECT_EQ(Listing(dir), (std::vector<std::string>{"a.bin", "b.bin"}));
  const auto gets = StorageGets("a.bin");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_TRUE(Header(gets[1], "range").starts_with("bytes=")) << Header(gets[1], "range");
}

TEST_F(DownloadContinues, AFileChangedBeforeTheContinuationFailsAndKeepsTheOldFile) {
  const std::string bytes = RandomBytes(3 * MiB, 44);
  const std::string uid = emu().AddFile("private", 0, "one.bin", bytes);
  const std::string dir = OldFileIn("changed", "one.bin");
  emu().AddFault(CutOnce("one.bin"));
  // The continuation finds other content under the same UID.
  zemu::FaultRule replace;
  replace.method = "GET";
  replace.pathPrefix = "/storage/download/";
  replace.delayMs = 1;
  replace.onApply = [&] { emu().ReplaceFileContent(uid, RandomBytes(3 * MiB, 45)); };
  emu().AddFault(replace);
  auto r = Run({"download", uid, "-output", dir + "/", "-overwrite", "true"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, "did not continue the file at byte ")) << r.out;
  EXPECT_FALSE(Contains(r.out, ">> Done!")) << r.out;
  EXPECT_EQ(ReadFile(dir + "/one.bin"), "old");
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"one.bin"});
}

}  // namespace
}  // namespace e2e
