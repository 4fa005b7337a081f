// Transfers of several files on a terminal: a live block shows the files in
// flight and the total while they run, and when the command ends the screen
// holds the command's own lines and nothing else. Without a terminal the
// output has no trace of the block.

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "harness.h"
#include "pty_session.h"
#include "terminal_screen.h"

namespace e2e {
namespace {

using Lines = std::vector<std::string>;

bool Has(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

// What the terminal shows at the end of a run, sorted (files finish in any order).
Lines SortedScreen(const std::string& output) {
  testing_support::TerminalScreen screen;
  screen.Feed(output);
  Lines lines = screen.Lines();
  std::sort(lines.begin(), lines.end());
  return lines;
}

class ProgressE2E : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    // Every chunk and every download takes a while, so files are in flight together.
    for (const char* method : {"PUT", "GET"}) {
      zemu::FaultRule slow;
      slow.method = method;
      slow.pathPrefix = std::string("/storage/") + (method == std::string("PUT") ? "upload/" : "download/");
      slow.delayMs = 150;
      slow.times = -1;
      emu().AddFault(slow);
    }
  }
  // Runs ztv on a terminal; returns its exit status, with its output in `output`.
  int OnTerminal(const std::vector<std::string>& args, std::string& output) {
    PtySession s(ZTV_BINARY, args, BaseEnv(), work_);
    EXPECT_TRUE(s.Started());
    const int status = s.Wait();
    output = s.Output();
    return status;
  }
  void Tree(const std::string& root) {
    std::filesystem::create_directories(work_ + "/" + root + "/sub");
    WriteFile(work_ + "/" + root + "/a.bin", RandomBytes(300000, 1));
    WriteFile(work_ + "/" + root + "/b.bin", RandomBytes(200000, 2));
    WriteFile(work_ + "/" + root + "/sub/c.bin", RandomBytes(100000, 3));
    WriteFile(work_ + "/" + root + "/empty.txt", "");
  }
};

TEST_F(ProgressE2E, FolderUpload) {
  Tree("tree");
  std::string output;
  ASSERT_EQ(OnTerminal({"upload-file", "tree"}, output), 0) << output;
  EXPECT_TRUE(Has(output, " of 4 files, ")) << "the block was drawn:\n" << output;
  Lines screen = SortedScreen(output);
  ASSERT_EQ(screen.size(), 6u) << output;
  EXPECT_TRUE(screen[0].starts_with(">> Done! Access your files at https://")) << screen[0];
  screen.erase(screen.begin());
  EXPECT_EQ(screen, (Lines{">> Uploaded:  tree/a.bin", ">> Uploaded:  tree/b.bin", ">> Uploaded:  tree/sub/c.bin",
                           ">> Uploading content of: tree",
                           "Error: Size of file 'tree/empty.txt' is 0 - uploading an empty file is not allowed"}));

  Tree("plain");
  auto plain = Ztv({"upload-file", "plain"});
  ASSERT_EQ(plain.status, 0) << plain.out;
  EXPECT_FALSE(Has(plain.out, "\033") || Has(plain.out, " files, ")) << plain.out;
  EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 6) << plain.out;
}

TEST_F(ProgressE2E, SeveralPathsShareOneBlock) {
  Tree("tree");
  WriteFile(work_ + "/single.bin", RandomBytes(50000, 4));
  std::string output;
  ASSERT_EQ(OnTerminal({"upload-file", "single.bin", "tree"}, output), 0) << output;
  EXPECT_TRUE(Has(output, " of 5 files, ")) << "one block grew with the second path:\n" << output;
  const Lines screen = SortedScreen(output);
  EXPECT_EQ(screen.size(), 8u) << output;
  for (const auto& line : screen) EXPECT_FALSE(Has(line, " files, ")) << line;

  // The files named are counted from the start, not path by path.
  WriteFile(work_ + "/second.bin", RandomBytes(50000, 5));
  WriteFile(work_ + "/third.bin", RandomBytes(50000, 6));
  ASSERT_EQ(OnTerminal({"upload-file", "single.bin", "second.bin", "third.bin"}, output), 0)
      << output;
  EXPECT_TRUE(Has(output, "0 of 3 files, ")) << output;
  EXPECT_FALSE(Has(output, " of 1 files, ") || Has(output, " of 2 files, ")) << output;
}

TEST_F(ProgressE2E, BatchDownload) {
  const int64_t folder = emu().AddFolder("private", 0, "results");
  for (const char* name : {"one.csv", "two.csv", "three.csv"}) emu().AddFile("private", folder, name, RandomBytes(90000));
  std::filesystem::create_directories(work_ + "/out");
  std::string output;
  ASSERT_EQ(OnTerminal({"download", "*", "-folder-id", std::to_string(folder), "-output", "out"}, output), 0)
      << output;
  EXPECT_TRUE(Has(output, " of 3 files, ")) << "the block was drawn:\n" << output;
  EXPECT_EQ(SortedScreen(output), (Lines{">> Preparing to download: 3 files ", "Downloaded one.csv to out/one.csv",
                                         "Downloaded three.csv to out/three.csv", "Downloaded two.csv to out/two.csv"}));
  for (const char* name : {"one.csv", "two.csv", "three.csv"}) {
    EXPECT_EQ(ReadFile(work_ + "/out/" + name), RandomBytes(90000)) << name;
  }
}

TEST_F(ProgressE2E, PortalResourcesShowOneBlockInsteadOfALinePerUpload) {
  emu().Seed(nlohmann::json{{"kind", "portal"}, {"id", "12"}, {"slug", "p"}, {"linkDelayMs", 0}}.dump());
  WriteFile(work_ + "/a.csv", RandomBytes(70000, 5));
  WriteFile(work_ + "/b.csv", RandomBytes(80000, 6));
  std::string output;
  ASSERT_EQ(OnTerminal({"upload-resource", "a.csv", "b.csv", "-portal-id", "12"}, output), 0) << output;
  EXPECT_TRUE(Has(output, " of 2 files, ")) << "the block was drawn:\n" << output;
  const Lines screen = SortedScreen(output);
  ASSERT_EQ(screen.size(), 3u) << output;
  EXPECT_TRUE(screen[0].starts_with(">> Resource URL: https://")) << screen[0];
  EXPECT_TRUE(screen[1].starts_with(">> Resource URL: https://")) << screen[1];
  EXPECT_EQ(screen[2], ">> Waiting for all resources links to be generated...");

  // Without a terminal each upload prints its own progress line, as before.
  auto plain = Ztv({"upload-resource", "a.csv", "b.csv", "-portal-id", "12"});
  ASSERT_EQ(plain.status, 0) << plain.out;
  EXPECT_TRUE(Has(plain.out, "     100.0% (68.36KiB / 68.36KiB)\n")) << plain.out;
  EXPECT_TRUE(Has(plain.out, "     100.0% (78.12KiB / 78.12KiB)\n")) << plain.out;
  EXPECT_FALSE(Has(plain.out, " files, ")) << plain.out;
}

}  // namespace
}  // namespace e2e
