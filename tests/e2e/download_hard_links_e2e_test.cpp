// Downloads onto a file system without hard links (vfat, exFAT), shown by
// preloading into ztv a library whose link and linkat fail with EPERM: a
// finished file never replaces one that appeared while it was fetched.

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
  // Options of a run whose hard links are refused.
  RunOptions WithoutHardLinks(const std::string& cwd) {
    RunOptions options;
    options.cwd = cwd;
    options.env["LD_PRELOAD"] = ZTV_REFUSE_HARD_LINKS;
#if defined(__SANITIZE_ADDRESS__)
    // The preloaded library comes before the sanitizer's runtime.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
#endif
    return options;
  }
};

// Two files of one name in one run, each fetched by a batch of its own; the
// storage holds both replies back, so both find the name free before either
// is saved. One is saved, the other skipped as existing.
TEST_F(DownloadHardLinksE2E, TwoFilesOfOneNameSaveOneAndSkipTheOther) {
  const std::string first = emu().AddFile("private", 0, "same.txt", "first file");
  const std::string second = emu().AddFile("private", 0, "same.txt", "second file");
  zemu::FaultRule slow;
  slow.method = "GET";
  slow.pathPrefix = "/storage/download/";
  slow.times = 2;
  slow.delayMs = 1500;
  emu().AddFault(slow);

  // The preloaded library is in effect: a hard link fails in the run.
  const std::string dir = work_ + "/fat";
  fs::create_directories(dir);
  WriteFile(dir + "/nothing", "");
  auto probe = RunProgram("/bin/ln", {dir + "/nothing", dir + "/probe"}, {}, WithoutHardLinks(dir));
  ASSERT_NE(probe.status, 0) << "hard links are not refused: " << probe.err;
  ASSERT_TRUE(Contains(probe.err, "Operation not permitted")) << probe.err;
  fs::remove(dir + "/nothing");

  auto r = Ztv({"download", first + "," + second}, WithoutHardLinks(dir));
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string saved = "Downloaded same.txt to " + dir + "/same.txt\n";
  const std::string skipped =
      "Error: Path " + dir + "/same.txt already exists but -overwrite flag not set to true - skipping download\n";
  size_t savedAt = r.out.find(saved);
  ASSERT_NE(savedAt, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(saved, savedAt + 1), std::string::npos) << "saved twice: " << r.out;
  EXPECT_TRUE(Contains(r.out, skipped)) << r.out;

  // The one saved is whole, the other left no temporary file behind.
  const std::string bytes = ReadFile(dir + "/same.txt");
  EXPECT_TRUE(bytes == "first file" || bytes == "second file") << bytes;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"same.txt"});
}

}  // namespace
}  // namespace e2e
