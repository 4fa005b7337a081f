// A single download of a large file arrives as several ranges at once; the
// threshold is lowered through ZTV_TEST_RANGED_DOWNLOAD_MIN so the files
// stay at a few MiB.

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kThreshold = 4 * MiB;

class DownloadInRanges : public EmulatorTest {
 protected:
  // Downloads `uid` by the single way into a fresh folder `name`, over an
  // old file of the same name there; the journal holds only this run.
  RunResult Download(const std::string& uid, const std::string& name, const std::string& fileName) {
    dir_ = work_ + "/" + name;
    fs::create_directories(dir_);
    WriteFile(dir_ + "/" + fileName, "old");
    emu().ClearJournal();
    RunOptions options;
    options.env = {{"ZTV_TEST_RANGED_DOWNLOAD_MIN", std::to_string(kThreshold)},
                   {"ZTV_TEST_RETRY_WAITS", home_ + "/waits"}};
    return Ztv({"download", uid, "-output", dir_ + "/", "-overwrite", "true"}, options);
  }

  // The Range header of every storage GET of this run ("" for none), in order.
  std::vector<std::string> StorageRanges() {
    std::vector<std::string> out;
    for (const auto& j : emu().Journal()) {
      if (j.method != "GET" || !j.path.starts_with("/storage/")) continue;
      auto it = j.headers.find("range");
      out.push_back(it == j.headers.end() ? "" : it->second);
    }
    return out;
  }

  static zemu::FaultRule StorageRule() {
    zemu::FaultRule rule;
    rule.method = "GET";
    rule.pathPrefix = "/storage/";
    return rule;
  }

  std::string dir_;
};

TEST_F(DownloadInRanges, SizesAroundTheThresholdAndStoragesThatDoNotServeRanges) {
  struct Case {
    const char* what;
    int64_t size;
    // A rule put on the storage before the run (its bytes known), or none.
    std::function<std::optional<zemu::FaultRule>(const std::string& bytes)> fault;
    std::vector<std::string> ranges;  // the Range headers the storage saw
  };
  auto none = [](const std::string&) { return std::optional<zemu::FaultRule>(); };
  const std::string q = std::to_string(kThreshold / 4);  // a quarter of the threshold
  Case cases[] = {
      {"just below", kThreshold - 1, none, {""}},
      {"at the threshold", kThreshold, none,
       {"bytes=0-0", "bytes=0-" + std::to_string(kThreshold / 4 - 1), "bytes=" + q + "-", "bytes=", "bytes="}},
      {"above, an uneven cut", kThreshold + 3, none, {"bytes=0-0", "bytes=0-", "bytes=", "bytes=", "bytes="}},
      {"storage answers 200 to a range", kThreshold + 3,
       [](const std::string& bytes) {
         zemu::FaultRule rule = StorageRule();
         rule.times = -1;
         rule.status = 200;
         rule.body = bytes;
         rule.headers = {{"Content-Type", "application/octet-stream"}};
         return std::optional<zemu::FaultRule>(rule);
       },
       {"bytes=0-0", ""}},
      {"storage names another whole length", kThreshold + 3,
       [](const std::string& bytes) {
         zemu::FaultRule rule = StorageRule();
         rule.status = 206;
         rule.body = bytes.substr(0, 1);
         rule.headers = {{"Content-Type", "application/octet-stream"},
                         {"Content-Range", "bytes 0-0/" + std::to_string(bytes.size() - 1)}};
         return std::optional<zemu::FaultRule>(rule);
       },
       {"bytes=0-0", ""}},
  };
  for (const auto& c : cases) {
    const std::string bytes = RandomBytes(static_cast<size_t>(c.size), static_cast<unsigned>(c.size));
    const std::string name = std::string("f") + std::to_string(&c - cases) + ".bin";
    const std::string uid = emu().AddFile("private", 0, name, bytes);
    if (auto rule = c.fault(bytes)) emu().AddFault(*rule);
    auto r = Download(uid, "case" + std::to_string(&c - cases), name);
    emu().ClearFaults();
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out << r.err;
    // Every stream's bytes are counted.
    EXPECT_TRUE(Contains(r.out, "                  100.0% (")) << c.what << "\n" << r.out;
    EXPECT_TRUE(ReadFile(dir_ + "/" + name) == bytes) << c.what;
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{name}) << c.what;
    auto seen = StorageRanges();
    ASSERT_EQ(seen.size(), c.ranges.size()) << c.what;
    // The probe comes first; the ranges are asked in any order.
    if (seen.size() > 2) std::sort(seen.begin() + 1, seen.end());
    for (size_t i = 0; i < seen.size(); ++i) {
      if (c.ranges[i].empty()) {
        EXPECT_EQ(seen[i], "") << c.what << ": the whole file in one stream";
      } else {
        EXPECT_TRUE(seen[i].starts_with(c.ranges[i])) << c.what << ": " << seen[i];
      }
    }
  }
}

// A range cut in the middle is asked for again from where it stopped; one
// cut on every attempt fails the download, which then keeps the old file.
TEST_F(DownloadInRanges, ARangeCutInTheMiddle) {
  const int64_t size = kThreshold + 3;
  const std::string bytes = RandomBytes(static_cast<size_t>(size), 5);
  const std::string uid = emu().AddFile("private", 0, "big.bin", bytes);
  // The last range starts at size/4*3 (rounded); the cut falls half-way in it.
  const int64_t lastStart = 3 * (size / 4) + 3;
  const int64_t cutAt = lastStart + size / 8;
  for (const bool forGood : {false, true}) {
    zemu::FaultRule cut = StorageRule();
    cut.drop = true;
    cut.dropAfterBytes = cutAt;
    // Once: the probe and the other ranges end before the cut and use up
    // their applications; only the last range's first attempt is cut.
    cut.times = forGood ? -1 : 5;
    emu().AddFault(cut);
    auto r = Download(uid, forGood ? "for-good" : "once", "big.bin");
    emu().ClearFaults();
    std::vector<int64_t> starts;
    for (const auto& range : StorageRanges()) {
      if (range.starts_with("bytes=")) starts.push_back(std::stoll(range.substr(6)));
    }
    if (!forGood) {
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_TRUE(ReadFile(dir_ + "/big.bin") == bytes);
      // Resumed inside the last range, not started over.
      EXPECT_TRUE(std::any_of(starts.begin(), starts.end(), [&](int64_t s) { return s > lastStart && s <= cutAt; }))
          << r.out;
    } else {
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_TRUE(Contains(r.out, "Error: ")) << r.out;
      EXPECT_FALSE(Contains(r.out, ">> Done!")) << r.out;
      EXPECT_EQ(ReadFile(dir_ + "/big.bin"), "old");
    }
    EXPECT_EQ(Listing(dir_), std::vector<std::string>{"big.bin"}) << "no temporary file is left";
  }
}

}  // namespace
}  // namespace e2e
