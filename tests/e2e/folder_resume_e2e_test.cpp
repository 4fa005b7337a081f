// A folder or several-path upload that was cut short continues when the
// same command runs again: the folders it made are used again, the files it
// closed are skipped, the ones it left open are removed or continued, and
// the service ends with one closed, exact copy of every file.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FolderResumeE2E : public EmulatorTest {
 protected:
  // `count` files of a few hundred bytes each, in two sub-folders of `name`.
  std::map<std::string, std::string> MakeTree(const std::string& name, int count) {
    std::map<std::string, std::string> files;  // relative to the tree's parent
    for (int i = 0; i < count; ++i) {
      const std::string rel = name + (i % 2 ? "/odd/" : "/even/") + "f" + std::to_string(i) + ".bin";
      fs::create_directories(fs::path(work_ + "/" + rel).parent_path());
      files[rel] = RandomBytes(100 + static_cast<size_t>(i) * 7, static_cast<unsigned>(i) + 1);
      WriteFile(work_ + "/" + rel, files[rel]);
    }
    return files;
  }

  // Every node below the folder `parent`, by its path relative to the
  // root ("many/odd/f1.bin"); a name twice in a folder counts twice.
  void Tree(int64_t parent, const std::string& prefix, std::multimap<std::string, zemu::NodeInfo>& out) {
    for (const auto& n : emu().Children("private", parent)) {
      const std::string path = prefix.empty() ? n.name : prefix + "/" + n.name;
      out.emplace(path, n);
      if (n.type == "Folder") Tree(n.id, path, out);
    }
  }

  // The folder `parent` holds each file once, closed, with its bytes, and nothing else.
  void ExpectStoredOnce(const std::map<std::string, std::string>& files, int64_t parent = 0) {
    std::multimap<std::string, zemu::NodeInfo> tree;
    Tree(parent, "", tree);
    size_t fileNodes = 0;
    for (const auto& [path, node] : tree) {
      if (node.type == "Folder") {
        EXPECT_EQ(tree.count(path), 1u) << "folder " << path << " made again";
        continue;
      }
      ++fileNodes;
      EXPECT_EQ(tree.count(path), 1u) << path << " stored more than once";
      EXPECT_EQ(node.state, "closed") << path;
      auto want = files.find(path);
      ASSERT_NE(want, files.end()) << "a file the command never had: " << path;
      EXPECT_TRUE(emu().FileBytes(node.uid) == want->second) << path << " differs";
    }
    EXPECT_EQ(fileNodes, files.size());
  }

  // "N" of ">> Resuming upload of WHAT: N of M files already stored", or -1.
  static int ResumedCount(const std::string& out, const std::string& what, int total) {
    std::smatch m;
    const std::regex notice(">> Resuming upload of " + what + ": ([0-9]+) of " + std::to_string(total) +
                            " files already stored\n");
    return std::regex_search(out, m, notice) ? std::stoi(m[1]) : -1;
  }

  // Runs ztv with `args` while the storage stores the first `stored` chunks
  // and refuses every later one.
  RunResult RunRefusingChunksAfter(int stored, const std::vector<std::string>& args) {
    zemu::FaultRule pass;
    pass.method = "PUT";
    pass.pathPrefix = "/storage/upload/";
    pass.times = stored;
    emu().AddFault(pass);
    zemu::FaultRule refuse = pass;
    refuse.status = 403;
    refuse.times = -1;
    emu().AddFault(refuse);
    auto r = Ztv(args);
    emu().ClearFaults();
    return r;
  }

  size_t RecordFiles() {
    std::error_code ec;
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(home_ + "/.local/state/ztv/uploads", ec)) n += !ec && e.is_regular_file();
    return n;
  }
};

TEST_F(FolderResumeE2E, AFolderMadeAfterTheKillIsTakenAsTheCommandsOwn) {
  const auto files = MakeTree("tree", 4);
  // Killed while the service makes the first sub-folder: the service makes
  // it, the run never hears of it.
  RunOptions options;
  options.pid = std::make_shared<std::atomic<int>>(0);
  zemu::FaultRule kill;
  kill.method = "POST";
  kill.pathPrefix = "/api/files/create_folder";
  kill.skip = 1;
  kill.onApply = [pid = options.pid] {
    int target = 0;
    while ((target = pid->load()) == 0) std::this_thread::yield();
    ::kill(target, SIGKILL);
    WaitUntilEnded(target);
  };
  emu().AddFault(kill);
  auto first = Ztv({"upload-file", "tree"}, options);
  ASSERT_EQ(first.status, 128 + SIGKILL) << first.out << first.err;
  ASSERT_EQ(emu().Children("private", 0).size(), 1u);

  auto again = Ztv({"upload-file", "tree"});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  ExpectStoredOnce(files);
}

TEST_F(FolderResumeE2E, AFolderUploadKilledInTheMiddleContinuesWithEveryFileOnce) {
  const auto files = MakeTree("many", 200);
  // SIGKILL while the 100th file is being stored: files are in flight, open on the service.
  RunOptions options;
  options.pid = std::make_shared<std::atomic<int>>(0);
  auto puts = std::make_shared<std::atomic<int>>(0);
  zemu::FaultRule kill;
  kill.method = "PUT";
  kill.pathPrefix = "/storage/upload/";
  kill.times = -1;
  kill.onApply = [pid = options.pid, puts] {
    if (++*puts != 100) return;
    int target = 0;
    while ((target = pid->load()) == 0) std::this_thread::yield();
    ::kill(target, SIGKILL);
    WaitUntilEnded(target);
  };
  emu().AddFault(kill);
  auto first = Ztv({"upload-file", "many"}, options);
  ASSERT_EQ(first.status, 128 + SIGKILL) << first.out << first.err;
  emu().ClearFaults();
  size_t closedBefore = 0, openBefore = 0;
  {
    std::multimap<std::string, zemu::NodeInfo> tree;
    Tree(0, "", tree);
    for (const auto& [path, node] : tree) {
      closedBefore += node.type != "Folder" && node.state == "closed";
      openBefore += node.type != "Folder" && node.state == "open";
    }
  }
  ASSERT_GT(closedBefore, 0u);
  ASSERT_GT(openBefore, 0u) << "the kill came while files were open";
  emu().ClearJournal();

  auto second = Ztv({"upload-file", "many"});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  const int resumed = ResumedCount(second.out, "many", 200);
  EXPECT_GT(resumed, 0) << second.out;
  EXPECT_LE(resumed, static_cast<int>(closedBefore)) << second.out;
  EXPECT_TRUE(Requests("POST", "/api/files/create_folder").empty()) << "its own folders are used again";
  // The files it closed are not sent again (some closed as it was killed may
  // not be in the notice's count, and are skipped all the same).
  EXPECT_LE(Requests("POST", "/api/create_file").size(), static_cast<size_t>(200 - resumed));
  ExpectStoredOnce(files);
  EXPECT_EQ(RecordFiles(), 0u) << "record and lock go with the finished upload";
}

TEST_F(FolderResumeE2E, AFileChangedBetweenTheRunsIsStoredOnceWithItsNewBytes) {
  for (bool jsonMode : {false, true}) {
    SCOPED_TRACE(jsonMode ? "JSON mode" : "text mode");
    const int64_t into = emu().AddFolder("private", 0, jsonMode ? "json" : "text");
    const std::string name = jsonMode ? "few-json" : "few-text";
    auto files = MakeTree(name, 12);
    std::vector<std::string> args = {"upload-file", name, "-threads", "1", "-folder-id", std::to_string(into)};
    if (jsonMode) args.push_back("-json");
    // The storage refuses every chunk after the first six: the run fails, its record stays.
    auto first = RunRefusingChunksAfter(6, args);
    ASSERT_EQ(first.status, 1) << first.out << first.err;
    if (jsonMode) {
      EXPECT_FALSE(Contains(first.err, ">>")) << first.err;
    } else {
      EXPECT_TRUE(first.err.ends_with(">> Run the same command again to continue: 6 of 12 files are stored\n"))
          << first.err;
    }

    // One of the six closed files is changed: it goes again, and its old copy goes.
    std::multimap<std::string, zemu::NodeInfo> before;
    Tree(into, "", before);
    std::string changed, oldUid;
    for (const auto& [path, node] : before) {
      if (node.type != "Folder" && node.state == "closed") {
        changed = path;
        oldUid = node.uid;
        break;
      }
    }
    ASSERT_FALSE(changed.empty());
    files[changed] = "new bytes of " + changed;
    WriteFile(work_ + "/" + changed, files[changed]);
    emu().ClearJournal();
    auto second = Ztv(args);
    ASSERT_EQ(second.status, 0) << second.out << second.err;
    if (jsonMode) {
      // Every file's record, then the folder's: as an upload that never stopped.
      size_t records = 0;
      for (size_t at = second.out.find("\"url\""); at != std::string::npos; at = second.out.find("\"url\"", at + 1)) {
        ++records;
      }
      EXPECT_EQ(records, 13u) << second.out;
      EXPECT_FALSE(Contains(second.out, ">>")) << second.out;
    } else {
      EXPECT_EQ(ResumedCount(second.out, name, 12), 5) << second.out;
    }
    EXPECT_EQ(Requests("POST", "/api/create_file").size(), 7u) << "the six refused and the changed one";
    EXPECT_FALSE(emu().Node(oldUid).has_value()) << "the copy of the old bytes is removed";
    ExpectStoredOnce(files, into);
    EXPECT_EQ(RecordFiles(), 0u);
  }
}

TEST_F(FolderResumeE2E, SeveralPathsContinueAFileOfSeveralChunksChunkByChunk) {
  const size_t chunk = 16 * MiB;
  const std::string big = RandomBytes(2 * chunk + 1000, 5), small = RandomBytes(300, 6);
  WriteFile(work_ + "/big.bin", big);
  WriteFile(work_ + "/small.bin", small);
  const std::vector<std::string> args = {"upload-file", "big.bin", "small.bin", "-chunksize", std::to_string(chunk),
                                         "-threads", "1"};
  // The first chunk of big.bin is stored, every later chunk refused: both files fail.
  auto first = RunRefusingChunksAfter(1, args);
  ASSERT_EQ(first.status, 1) << first.out << first.err;
  EXPECT_TRUE(first.err.ends_with(">> Run the same command again to continue: 0 of 2 files are stored\n"))
      << first.err;
  const auto creates = Requests("POST", "/api/create_file");
  ASSERT_EQ(creates.size(), 2u);
  std::string bigUid;
  for (const auto& n : emu().Children("private", 0)) {
    if (n.name == "big.bin") bigUid = n.uid;
  }
  ASSERT_FALSE(bigUid.empty());
  emu().ClearJournal();

  auto second = Ztv(args);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_TRUE(Contains(second.out, ">> Resuming upload of big.bin small.bin: 0 of 2 files already stored\n"))
      << second.out;
  std::vector<std::string> bigPuts;
  for (const auto& put : Requests("PUT", "/storage/upload/" + bigUid)) bigPuts.push_back(put.path.substr(put.path.rfind('/') + 1));
  std::sort(bigPuts.begin(), bigPuts.end());
  EXPECT_EQ(bigPuts, (std::vector<std::string>{"2", "3"})) << "the stored chunk is not sent again";
  EXPECT_EQ(Requests("POST", "/api/create_file").size(), 1u) << "only small.bin, whose one chunk never arrived";
  ExpectStoredOnce({{"big.bin", big}, {"small.bin", small}});
}

TEST_F(FolderResumeE2E, SeveralPathsEndedBySigtermSayHowToContinue) {
  WriteFile(work_ + "/a.bin", RandomBytes(200, 7));
  WriteFile(work_ + "/b.bin", RandomBytes(300, 8));
  // The paths go one after the other: a.bin is closed when b.bin's chunk is sent.
  RunOptions options;
  options.pid = std::make_shared<std::atomic<int>>(0);
  zemu::FaultRule pass;
  pass.method = "PUT";
  pass.pathPrefix = "/storage/upload/";
  emu().AddFault(pass);
  zemu::FaultRule term = pass;
  term.onApply = [pid = options.pid] {
    int target = 0;
    while ((target = pid->load()) == 0) std::this_thread::yield();
    ::kill(target, SIGTERM);
    WaitUntilEnded(target);
  };
  emu().AddFault(term);
  auto first = Ztv({"upload-file", "a.bin", "b.bin"}, options);
  emu().ClearFaults();
  EXPECT_EQ(first.status, 128 + SIGTERM) << first.out << first.err;
  EXPECT_EQ(first.err, ">> Run the same command again to continue: 1 of 2 files are stored\n");
  emu().ClearJournal();

  auto second = Ztv({"upload-file", "a.bin", "b.bin"});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_TRUE(Contains(second.out, ">> Resuming upload of a.bin b.bin: 1 of 2 files already stored\n")) << second.out;
  EXPECT_EQ(Requests("POST", "/api/create_file").size(), 1u);
  ExpectStoredOnce({{"a.bin", ReadFile(work_ + "/a.bin")}, {"b.bin", ReadFile(work_ + "/b.bin")}});
}

TEST_F(FolderResumeE2E, ASecondRunOfTheSameFolderUploadIsRefused) {
  MakeTree("many", 4);
  RunResult second;
  zemu::FaultRule during;
  during.method = "PUT";
  during.pathPrefix = "/storage/upload/";
  during.onApply = [&] { second = Ztv({"upload-file", "many"}); };
  emu().AddFault(during);
  auto first = Ztv({"upload-file", "many"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.out, "Error: another ztv is already transferring many\n") << second.err;
  // It made nothing: one folder tree, each file once.
  EXPECT_EQ(Requests("POST", "/api/files/create_folder").size(), 3u);
  EXPECT_EQ(Requests("POST", "/api/create_file").size(), 4u);
  EXPECT_EQ(emu().Children("private", 0).size(), 1u);
}

}  // namespace
}  // namespace e2e
