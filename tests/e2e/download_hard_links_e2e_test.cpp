// Downloads onto a file system without hard links (vfat, exFAT), shown by
// preloading into ztv a library whose link and linkat fail with EPERM (and,
// when asked, whose renames are slow or refuse the no-replace flag): a
// finished file never replaces one another writer put at its name after
// the name was looked at.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class DownloadHardLinksE2E : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    dir_ = work_ + "/fat";
    fs::create_directories(dir_);
  }

  // Options of a run in dir_ whose hard links are refused.
  RunOptions Preloaded() {
    RunOptions options;
    options.cwd = dir_;
    options.env["LD_PRELOAD"] = ZTV_REFUSE_HARD_LINKS;
#if defined(__SANITIZE_ADDRESS__)
    // The preloaded library comes before the sanitizer's runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
#endif
    return options;
  }

  // The preloaded library is in effect: a hard link fails in a run.
  void ExpectHardLinksRefused() {
    WriteFile(dir_ + "/nothing", "");
    auto probe = RunProgram("/bin/ln", {dir_ + "/nothing", dir_ + "/probe"}, {}, Preloaded());
    ASSERT_NE(probe.status, 0) << "hard links are not refused: " << probe.err;
    ASSERT_TRUE(Contains(probe.err, "Operation not permitted")) << probe.err;
    fs::remove(dir_ + "/nothing");
  }

  std::string Skipped(const std::string& name) const {
    return "Error: Path " + dir_ + "/" + name +
           " already exists but -overwrite flag not set to true - skipping download\n";
  }

  std::string dir_;
};

// Two files of one name in one download, each in a batch of its own; the
// storage holds both replies back, so both find the name free before either
// is saved. With slow renames, a rename also waits long enough for the
// other file to be placed meanwhile, after its name was looked at again.
// One is saved whole, the other skipped as existing.
TEST_F(DownloadHardLinksE2E, TwoFilesOfOneNameSaveOneAndSkipTheOther) {
  struct Case {
    const char* what;
    bool slowRename;
    int delayMs;
  };
  for (const Case& c : {Case{"renames at once", false, 1500}, Case{"slow renames", true, 500}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    emu().ClearJournal();
    const std::string first = emu().AddFile("private", 0, "same.txt", "first file");
    const std::string second = emu().AddFile("private", 0, "same.txt", "second file");
    zemu::FaultRule slow;
    slow.method = "GET";
    slow.pathPrefix = "/storage/download/";
    slow.times = 2;
    slow.delayMs = c.delayMs;
    emu().AddFault(slow);
    ExpectHardLinksRefused();

    RunOptions options = Preloaded();
    if (c.slowRename) options.env["ZTV_TEST_SLOW_RENAME"] = "1";
    auto r = Ztv({"download", first + "," + second}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Requests("GET", "/storage/download/").size(), 2u);
    const std::string saved = "Downloaded same.txt to " + dir_ + "/same.txt\n";
    const size_t savedAt = r.out.find(saved);
    ASSERT_NE(savedAt, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(saved, savedAt + 1), std::string::npos) << "saved twice: " << r.out;
    const std::string skipped = Skipped("same.txt");
    const size_t skippedAt = r.out.find(skipped);
    EXPECT_NE(skippedAt, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(skipped, skippedAt + 1), std::string::npos) << r.out;
    EXPECT_FALSE(Contains(r.out, "Download of")) << r.out;

    // The one saved is one file's bytes exactly; no temporary file is left.
    const std::string bytes = ReadFile(dir_ + "/same.txt");
    EXPECT_TRUE(bytes == "first file" || bytes == "second file") << bytes;
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"same.txt"});
  }
}

// Where the rename that does not replace is refused too, the name is
// checked before the rename: a file that appeared while the bytes arrived
// is kept and the download skipped, and a free name is still written.
TEST_F(DownloadHardLinksE2E, WithoutTheNoReplaceRenameAnAppearedFileIsStillKept) {
  const std::string report = emu().AddFile("private", 0, "report.csv", "new report");
  const std::string other = emu().AddFile("private", 0, "other.txt", "other");
  zemu::FaultRule appear;
  appear.method = "GET";
  appear.pathPrefix = "/storage/download/";
  appear.pathContains = report;
  appear.onApply = [this] { WriteFile(dir_ + "/report.csv", "old"); };
  emu().AddFault(appear);
  ExpectHardLinksRefused();

  RunOptions options = Preloaded();
  options.env["ZTV_TEST_REFUSE_NOREPLACE"] = "1";
  auto r = Ztv({"download", report + "," + other}, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, Skipped("report.csv"))) << r.out;
  EXPECT_TRUE(Contains(r.out, "Downloaded other.txt to " + dir_ + "/other.txt\n")) << r.out;
  EXPECT_FALSE(Contains(r.out, "Download of")) << r.out;
  EXPECT_EQ(ReadFile(dir_ + "/report.csv"), "old");
  EXPECT_EQ(ReadFile(dir_ + "/other.txt"), "other");
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"other.txt", "report.csv"}));
}

}  // namespace
}  // namespace e2e
