// Load end to end: a folder upload of 2,000 small files and a batch download
// of 500 files, every file intact, and the run's threads and open
// descriptors bounded (sampled from /proc while it runs). The bounds are
// generous: they stay far from what the transfers need (a few workers, a few
// connections at once) and far below one thread or one descriptor per file,
// which is what a leak would cost. bench/load.sh records the figures.

#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kUploaded = 2000;
constexpr int kDownloaded = 500;  // the files of tree/batch
constexpr int kMaxThreads = 64;
constexpr int kMaxDescriptors = 64;

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class LoadE2E : public EmulatorTest {
 protected:
  // The tree's files (path below the tree -> bytes): the batch folder, then
  // the rest in ten folders of a second level.
  std::map<std::string, std::string> MakeTree(const std::string& root) {
    std::map<std::string, std::string> files;
    for (int i = 0; i < kUploaded; ++i) {
      std::string rel = i < kDownloaded ? "batch/f" + std::to_string(i) + ".bin"
                                        : "more/d" + std::to_string(i % 10) + "/g" + std::to_string(i) + ".bin";
      files[rel] = RandomBytes(1 + (i * 37) % 4096, static_cast<unsigned>(i + 1));
    }
    for (const auto& [rel, bytes] : files) {
      fs::create_directories(fs::path(root + "/" + rel).parent_path());
      WriteFile(root + "/" + rel, bytes);
    }
    return files;
  }

  // What the service holds below a folder: path -> bytes of each closed file.
  void RemoteTree(int64_t folder, const std::string& prefix, std::map<std::string, std::string>& into) {
    for (const auto& n : emu().Children("private", folder)) {
      if (n.type == "Folder") {
        RemoteTree(n.id, prefix + n.name + "/", into);
      } else {
        EXPECT_EQ(n.state, "closed") << prefix << n.name;
        into[prefix + n.name] = emu().FileBytes(n.uid).value_or("(no bytes)");
      }
    }
  }

  std::optional<int64_t> FolderNamed(int64_t parent, const std::string& name) {
    for (const auto& n : emu().Children("private", parent)) {
      if (n.type == "Folder" && n.name == name) return n.id;
    }
    return std::nullopt;
  }
};

TEST_F(LoadE2E, FolderUploadOfTwoThousandFilesAndBatchDownloadOfFiveHundred) {
  const auto files = MakeTree(work_ + "/tree");
  RunOptions sampled;
  sampled.sampleResources = true;
  sampled.timeoutSeconds = 600;

  auto up = Ztv({"upload-file", "tree/"}, sampled);
  ASSERT_EQ(up.status, 0) << up.out.substr(0, 2000);
  EXPECT_EQ(Count(up.out, "\n>> Uploaded:  "), static_cast<size_t>(kUploaded));
  EXPECT_EQ(Count(up.out, "Error"), 0u);
  EXPECT_GT(up.peakThreads, 1);  // the sampling saw the workers
  EXPECT_LE(up.peakThreads, kMaxThreads);
  EXPECT_LE(up.peakDescriptors, kMaxDescriptors);
  std::cout << "[ LOAD     ] upload of " << kUploaded << " files: peak " << up.peakThreads << " threads, "
            << up.peakDescriptors << " open descriptors\n";

  auto tree = FolderNamed(0, "tree");
  ASSERT_TRUE(tree);
  std::map<std::string, std::string> remote;
  RemoteTree(*tree, "", remote);
  EXPECT_EQ(remote.size(), files.size());
  EXPECT_TRUE(remote == files) << "a file differs or is missing on the service";

  auto batch = FolderNamed(*tree, "batch");
  ASSERT_TRUE(batch);
  fs::create_directories(work_ + "/out");
  auto down = Ztv({"download", "*", "-folder-id", std::to_string(*batch), "-output", "out/"}, sampled);
  ASSERT_EQ(down.status, 0) << down.out.substr(0, 2000);
  EXPECT_EQ(Count(down.out, "Downloaded "), static_cast<size_t>(kDownloaded));
  EXPECT_GT(down.peakThreads, 1);
  EXPECT_LE(down.peakThreads, kMaxThreads);
  EXPECT_LE(down.peakDescriptors, kMaxDescriptors);
  std::cout << "[ LOAD     ] batch download of " << kDownloaded << " files: peak " << down.peakThreads
            << " threads, " << down.peakDescriptors << " open descriptors\n";

  size_t intact = 0, found = 0;
  for (const auto& e : fs::directory_iterator(work_ + "/out")) {
    ++found;
    auto it = files.find("batch/" + e.path().filename().string());
    if (it != files.end() && ReadFile(e.path().string()) == it->second) ++intact;
  }
  EXPECT_EQ(found, static_cast<size_t>(kDownloaded));
  EXPECT_EQ(intact, static_cast<size_t>(kDownloaded));
}

}  // namespace
}  // namespace e2e
