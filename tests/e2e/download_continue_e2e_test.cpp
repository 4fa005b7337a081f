// Downloads that are cut continue where they stopped: a single stream and
// a batch file continue from the first missing byte with a range of the
// same content; a file that changed meanwhile fails the download, which
// keeps the old file. A large download killed midway leaves its part file
// and record, and the next run continues into it.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

  // The storage GETs of the file `name` in the journal, in order; with
  // `since`, only those that began then or later (a killed run's last
  // request may be journaled after the next run has started).
  std::vector<zemu::JournalEntry> StorageGets(const std::string& name, int64_t since = 0) {
    std::vector<zemu::JournalEntry> out;
    for (const auto& j : emu().Journal()) {
      if (j.method == "GET" && j.path.starts_with("/storage/download/") && j.path.ends_with("/" + name) &&
          j.startMicros >= since) {
        out.push_back(j);
      }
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

// Kills (SIGKILL) the ztv this test process started and still runs.
void KillOurZtv() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state, parent;
    if (!(stat >> pid >> comm >> state >> parent)) continue;
    if (comm == "(ztv)" && parent == std::to_string(getpid())) kill(std::stoi(pid), SIGKILL);
  }
}

TEST_F(DownloadContinues, ADownloadKilledMidwayContinuesIntoItsPartFileUnlessTheFileChanged) {
  constexpr int64_t kSize = 8 * MiB;
  const std::string records = home_ + "/.local/state/ztv/downloads";
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed between the runs" : "unchanged");
    const std::string name = changed ? "changed.bin" : "big.bin";
    std::string bytes = RandomBytes(kSize, changed ? 46 : 47);
    const std::string uid = emu().AddFile("private", 0, name, bytes);
    const std::string dir = OldFileIn(changed ? "killed-changed" : "killed", name);
    // The probe passes; the range is cut after kCut bytes; its continuation kills the run.
    zemu::FaultRule probe;
    probe.method = "GET";
    probe.pathPrefix = "/storage/download/";
    probe.delayMs = 1;
    emu().AddFault(probe);
    emu().AddFault(CutOnce(name));
    zemu::FaultRule killer = probe;
    killer.delayMs = 100;
    killer.onApply = KillOurZtv;
    emu().AddFault(killer);
    RunOptions options;
    options.env = {{"ZTV_TEST_RESUMABLE_DOWNLOAD_MIN", std::to_string(MiB)}};
    const std::vector<std::string> args{"download", uid, "-output", dir + "/", "-overwrite", "true"};
    auto killed = Ztv(args, options);
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;
    emu().ClearFaults();
    EXPECT_EQ(ReadFile(dir + "/" + name), "old");
    // The part file, hidden beside the target at its full size, and its record.
    const auto left = Listing(dir);
    ASSERT_EQ(left.size(), 2u);
    const std::string part = left[0];
    EXPECT_TRUE(part.starts_with("." + name + ".") && part.ends_with(".partial")) << part;
    EXPECT_EQ(fs::file_size(dir + "/" + part), static_cast<uintmax_t>(kSize));
    // The record, and the lock file beside it that no run holds any more.
    ASSERT_EQ(Listing(records).size(), 2u);

    if (changed) {
      bytes = RandomBytes(kSize, 48);
      emu().ReplaceFileContent(uid, bytes);
    }
    const int64_t since = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    auto r = Ztv(args, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(ReadFile(dir + "/" + name) == bytes);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{name}) << "the part file is gone";
    EXPECT_EQ(Listing(records), std::vector<std::string>{}) << "the record is gone";
    std::vector<std::string> ranges;
    for (const auto& get : StorageGets(name, since)) ranges.push_back(Header(get, "range"));
    ASSERT_EQ(ranges.size(), 2u) << r.out << r.err << "ranges: " << ::testing::PrintToString(ranges);
    EXPECT_EQ(ranges[0], "bytes=0-0");
    if (changed) {
      EXPECT_FALSE(Contains(r.out, ">> Resuming download of ")) << r.out;
      EXPECT_EQ(ranges[1], "bytes=0-" + std::to_string(kSize - 1));
    } else {
      ASSERT_TRUE(ranges[1].starts_with("bytes=")) << ranges[1];
      const int64_t from = std::stoll(ranges[1].substr(6));
      EXPECT_TRUE(from > 0 && from <= kCut) << ranges[1];
      EXPECT_TRUE(Contains(r.out, ">> Resuming download of " + dir + "/" + name + ": ")) << r.out << r.err;
      EXPECT_TRUE(Contains(r.out, " of 8MiB already here\n")) << r.out;
    }
  }
}

// A large download that the retries cannot mend keeps its part and record
// and says how to continue; while another run holds the download, a second
// one is refused and touches nothing.
TEST_F(DownloadContinues, AFailedLargeDownloadSaysHowToContinueAndOneRunHoldsIt) {
  constexpr int64_t kSize = 4 * MiB;
  const std::string bytes = RandomBytes(kSize, 49);
  const std::string uid = emu().AddFile("private", 0, "held.bin", bytes);
  const std::string dir = OldFileIn("held", "held.bin");
  const std::string records = home_ + "/.local/state/ztv/downloads";
  RunOptions options;
  options.env = {{"ZTV_TEST_RESUMABLE_DOWNLOAD_MIN", std::to_string(MiB)}, {"ZTV_TEST_RETRY_WAITS", home_ + "/waits"}};
  const std::vector<std::string> args{"download", uid, "-output", dir + "/", "-overwrite", "true"};
  // Every range attempt after the probe is cut at kCut: nothing more arrives.
  zemu::FaultRule probe;
  probe.method = "GET";
  probe.pathPrefix = "/storage/download/";
  probe.delayMs = 1;
  zemu::FaultRule cut = CutOnce("held.bin");
  cut.times = -1;
  // With ZTV_NO_RESUME nothing is kept (the probe rule is not used then).
  emu().AddFault(cut);
  RunOptions off = options;
  off.env["ZTV_NO_RESUME"] = "1";
  auto plain = Ztv(args, off);
  EXPECT_EQ(plain.status, 1) << plain.out << plain.err;
  EXPECT_FALSE(Contains(plain.err, ">> Run the same command again")) << plain.err;
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"held.bin"});
  EXPECT_FALSE(fs::exists(records));
  emu().ClearFaults();
  emu().AddFault(probe);
  emu().AddFault(cut);
  auto failed = Ztv(args, options);
  emu().ClearFaults();
  EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
  EXPECT_TRUE(Contains(failed.err, ">> Run the same command again to continue: ")) << failed.err;
  EXPECT_TRUE(Contains(failed.err, " of " + std::to_string(kSize) + " bytes are stored\n")) << failed.err;
  EXPECT_EQ(ReadFile(dir + "/held.bin"), "old");
  EXPECT_EQ(Listing(dir).size(), 2u) << "the part file stays";
  std::vector<std::string> lockFiles;
  for (const auto& name : Listing(records)) {
    if (name.ends_with(".lock")) lockFiles.push_back(name);
  }
  ASSERT_EQ(lockFiles.size(), 1u);

  // Held by another process: refused at once, nothing touched.
  const int held = ::open((records + "/" + lockFiles[0]).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto refused = Ztv(args, options);
  ::close(held);
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_TRUE(Contains(refused.out + refused.err, "Error: another ztv is already transferring " + dir + "/held.bin"))
      << refused.out << refused.err;
  EXPECT_EQ(Listing(dir).size(), 2u);

  auto r = Ztv(args, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, ">> Resuming download of ")) << r.out;
  EXPECT_TRUE(ReadFile(dir + "/held.bin") == bytes);
  EXPECT_EQ(Listing(dir), std::vector<std::string>{"held.bin"});
  EXPECT_EQ(Listing(records), std::vector<std::string>{});
}

}  // namespace
}  // namespace e2e
