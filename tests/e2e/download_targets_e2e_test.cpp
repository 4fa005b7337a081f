// What a download leaves on disk for each kind of target: a regular file,
// a symbolic link, a FIFO with a reader, a character device, a link to a
// deleted file, a file in a folder the user cannot write, and links planted
// in the tree of a recursive download.

#include <fcntl.h>
#include <errno.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Every entry below `root`, relative to it, sorted; links are not followed.
std::vector<std::string> RelativePaths(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    out.push_back(e.path().lexically_relative(root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Reads a FIFO from before the download opens it until told to stop, so
// the writer never waits for a reader, and a wrong replacement of the FIFO
// cannot leave the test waiting either.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK)) {
    thread_ = std::thread([this] {
      char buf[65536];
      for (;;) {
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, 20);
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
          got_.append(buf, static_cast<size_t>(n));
        } else if (stop_) {
          return;
        } else {
          ::usleep(2000);  // no writer (yet): a FIFO reads as ended
        }
      }
    });
  }
  // Everything read, once the writer is gone.
  std::string Finish() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    return got_;
  }
  bool Opened() const { return fd_ >= 0; }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::string got_;
  std::thread thread_;
};

class DownloadTargets : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    bytes_ = RandomBytes(300 * 1024, 11);
    uid_ = emu().AddFile("private", 0, "report.csv", bytes_);
  }

  // The way to run ztv as a user without special rights: directly when this
  // process is one, through setpriv as "nobody" when it is root; nullopt
  // when neither works (then the case is skipped with a message).
  std::optional<std::vector<std::string>> UnprivilegedRunner() {
    if (::geteuid() != 0) return std::vector<std::string>{};
    std::vector<std::string> runner{"--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    std::vector<std::string> probe = runner;
    probe.push_back("/bin/true");
    if (::access(kSetpriv, X_OK) != 0 || RunProgram(kSetpriv, probe, {}, {}).status != 0) return std::nullopt;
    // The runs read the configuration and the certificate, and work below work_.
    fs::copy_file(emu().CertPath(), home_ + "/cert.pem", fs::copy_options::overwrite_existing);
    for (const std::string& p : {home_, work_}) fs::permissions(p, fs::perms(0755));
    fs::permissions(ConfigPath(), fs::perms(0644));
    fs::permissions(home_ + "/cert.pem", fs::perms(0644));
    return runner;
  }

  RunResult RunAs(const std::vector<std::string>& runner, const std::vector<std::string>& args) {
    if (runner.empty()) return Ztv(args);
    std::vector<std::string> all = runner;
    all.push_back(ZTV_BINARY);
    all.insert(all.end(), args.begin(), args.end());
    RunOptions options;
    options.cwd = work_;
    options.env = {{"SSL_CERT_FILE", home_ + "/cert.pem"}};
    return RunProgram(kSetpriv, all, BaseEnv(), options);
  }

  static constexpr const char* kSetpriv = "/usr/bin/setpriv";
  std::string bytes_;
  std::string uid_;
};

// One case of a target kind: how its folder is prepared, what the run
// answers and what is left afterwards.
struct TargetCase {
  const char* name;  // the test's name
  const char* what;
  // Prepares the case's folder `dir` and returns the arguments after "download".
  std::function<std::vector<std::string>(const std::string& dir)> prepare;
  int status;
  std::string shown;  // part of the output; "<dir>" stands for the case's folder
  // Checks what is left below `dir` (and elsewhere) after the run.
  std::function<void(const std::string& dir, const std::string& what)> check;
  bool unprivileged = false;  // the run needs a user whom permissions bind
};

constexpr const char* kTargetKinds[] = {"RegularFile",        "SymbolicLink",        "FifoWithAReader",
                                        "CharacterDevice",    "LinkToADeletedFile", "FileInAReadOnlyFolder"};

class DownloadTargetKinds : public DownloadTargets, public ::testing::WithParamInterface<size_t> {
 protected:
  // The case of this test's kind.
  TargetCase Case() {
    std::vector<TargetCase> cases = {
        {"RegularFile", "regular file",
         [&](const std::string& dir) -> std::vector<std::string> {
           WriteFile(dir + "/report.csv", "old");
           fs::permissions(dir + "/report.csv", fs::perms(0640));
           return {uid_, "-output", dir + "/report.csv", "-overwrite", "true"};
         },
         0, ">> Done!",
         [&](const std::string& dir, const std::string& what) {
           EXPECT_EQ(ReadFile(dir + "/report.csv"), bytes_) << what;
           EXPECT_EQ(ModeOf(dir + "/report.csv"), S_IFREG | 0640) << what;
           EXPECT_EQ(RelativePaths(dir), std::vector<std::string>{"report.csv"}) << what;
         }},
        {"SymbolicLink", "symbolic link",
         [&](const std::string& dir) -> std::vector<std::string> {
           fs::create_directories(dir + "/real");
           WriteFile(dir + "/real/target.csv", "old");
           fs::permissions(dir + "/real/target.csv", fs::perms(0600));
           fs::create_symlink("real/target.csv", dir + "/link.csv");
           return {uid_, "-output", dir + "/link.csv", "-overwrite", "true"};
         },
         0, ">> Done!",
         [&](const std::string& dir, const std::string& what) {
           std::error_code ec;
           EXPECT_EQ(fs::read_symlink(dir + "/link.csv", ec), "real/target.csv") << what << " " << ec.message();
           EXPECT_EQ(ReadFile(dir + "/real/target.csv"), bytes_) << what;
           EXPECT_EQ(ModeOf(dir + "/real/target.csv"), S_IFREG | 0600) << what;
           EXPECT_EQ(RelativePaths(dir), (std::vector<std::string>{"link.csv", "real", "real/target.csv"})) << what;
         }},
        {"FifoWithAReader", "FIFO with a reader",
         [&](const std::string& dir) -> std::vector<std::string> {
           EXPECT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
           reader_.emplace(dir + "/pipe");
           EXPECT_TRUE(reader_->Opened());
           return {uid_, "-output", dir + "/pipe", "-overwrite", "true"};
         },
         0, ">> Done!",
         [&](const std::string& dir, const std::string& what) {
           std::string got = reader_->Finish();
           EXPECT_EQ(got.size(), bytes_.size()) << what;
           EXPECT_TRUE(got == bytes_) << what;
           EXPECT_TRUE(S_ISFIFO(ModeOf(dir + "/pipe"))) << what;
           EXPECT_EQ(RelativePaths(dir), std::vector<std::string>{"pipe"}) << what;
         }},
        // As root a private copy of /dev/null: a fault here must not replace the system's.
        {"CharacterDevice", "character device (/dev/null)",
         [&](const std::string& dir) -> std::vector<std::string> {
           std::string null = "/dev/null";
           if (::geteuid() == 0) {
             null = dir + "/null";
             EXPECT_EQ(::mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
           }
           return {uid_, "-output", null, "-overwrite", "true"};
         },
         0, ">> Done!",
         [&](const std::string& dir, const std::string& what) {
           std::string null = ::geteuid() == 0 ? dir + "/null" : "/dev/null";
           struct stat st {};
           ASSERT_EQ(::lstat(null.c_str(), &st), 0) << what;
           EXPECT_TRUE(S_ISCHR(st.st_mode)) << what;
           EXPECT_EQ(st.st_rdev, makedev(1, 3)) << what;
           EXPECT_EQ(RelativePaths(dir), ::geteuid() == 0 ? std::vector<std::string>{"null"} : std::vector<std::string>{})
               << what;
         }},
        // A descriptor's link names a file that no longer has a name: writing
        // there would make a new file called "... (deleted)" and lose the bytes.
        // The descriptor is inherited by the run, so /proc/self/fd/N is its own.
        {"LinkToADeletedFile", "link to a deleted file through /proc/self/fd",
         [&](const std::string& dir) -> std::vector<std::string> {
           WriteFile(dir + "/gone.csv", "old");
           deleted_ = ::open((dir + "/gone.csv").c_str(), O_RDWR);  // no O_CLOEXEC: ztv inherits it
           EXPECT_GE(deleted_, 0);
           fs::remove(dir + "/gone.csv");
           fs::create_symlink("/proc/self/fd/" + std::to_string(deleted_), dir + "/link.csv");
           return {uid_, "-output", dir + "/link.csv", "-overwrite", "true"};
         },
         1, "Error: open <dir>/link.csv: the link does not lead to a file that can be replaced\n",
         [&](const std::string& dir, const std::string& what) {
           char buf[16] = {};
           EXPECT_EQ(::pread(deleted_, buf, sizeof buf, 0), 3) << what;
           EXPECT_STREQ(buf, "old") << what;
           ::close(deleted_);
           EXPECT_EQ(RelativePaths(dir), std::vector<std::string>{"link.csv"}) << what;
         }},
        // The file may be written, its folder may not: a temporary file cannot be made there.
        {"FileInAReadOnlyFolder", "file in a read-only folder",
         [&](const std::string& dir) -> std::vector<std::string> {
           fs::create_directories(dir + "/ro");
           WriteFile(dir + "/ro/report.csv", "old");
           if (::geteuid() == 0) {
             EXPECT_EQ(::chown((dir + "/ro/report.csv").c_str(), 65534, 65534), 0);
           }
           fs::permissions(dir + "/ro/report.csv", fs::perms(0644));
           fs::permissions(dir + "/ro", fs::perms(0555));
           fs::permissions(dir, fs::perms(0755));
           return {uid_, "-output", dir + "/ro/report.csv", "-overwrite", "true"};
         },
         1, "Error: cannot create a file in folder <dir>/ro: Permission denied\n",
         [&](const std::string& dir, const std::string& what) {
           EXPECT_EQ(ReadFile(dir + "/ro/report.csv"), "old") << what;
           EXPECT_EQ(RelativePaths(dir + "/ro"), std::vector<std::string>{"report.csv"}) << what;
           fs::permissions(dir + "/ro", fs::perms(0755));
         },
         true},
    };
    EXPECT_EQ(cases.size(), std::size(kTargetKinds));
    return cases.at(GetParam());
  }

  std::optional<FifoReader> reader_;
  int deleted_ = -1;
};

TEST_P(DownloadTargetKinds, KeepsWhatItIs) {
  const TargetCase c = Case();
  ASSERT_STREQ(c.name, kTargetKinds[GetParam()]);
  std::string dir = work_ + "/target";
  fs::create_directories(dir);
  std::vector<std::string> runner;
  if (c.unprivileged) {
    auto unprivileged = UnprivilegedRunner();
    if (!unprivileged) GTEST_SKIP() << "cannot run ztv as an unprivileged user here (root without setpriv)";
    runner = *unprivileged;
  }
  std::vector<std::string> args{"download"};
  for (auto& a : c.prepare(dir)) args.push_back(a);
  auto r = RunAs(runner, args);
  std::string shown = c.shown;
  if (size_t at = shown.find("<dir>"); at != std::string::npos) shown.replace(at, 5, dir);
  EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
  EXPECT_TRUE(Contains(r.out, shown)) << c.what << "\n" << r.out;
  c.check(dir, c.what);
}

INSTANTIATE_TEST_SUITE_P(EachKindOfTarget, DownloadTargetKinds, ::testing::Range<size_t>(0, std::size(kTargetKinds)),
                         [](const ::testing::TestParamInfo<size_t>& info) { return kTargetKinds[info.param]; });

// A link planted where a recursive download puts a folder is never
// followed: that folder's files are not written (the command fails), the
// others are. The output folder itself is the user's choice and may be a link.
TEST_F(DownloadTargets, RecursiveDownloadDoesNotFollowPlantedLinks) {
  int64_t sub = emu().AddFolder("private", 0, "sub");
  emu().AddFile("private", sub, "inner.txt", "inner");
  int64_t deeper = emu().AddFolder("private", sub, "deeper");
  emu().AddFile("private", deeper, "deep.txt", "deep");
  const std::string elsewhere = work_ + "/elsewhere";
  fs::create_directories(elsewhere + "/deeper");
  fs::create_directories(work_ + "/real");

  struct Case {
    const char* what;
    std::string output;
    std::function<void()> plant;
    std::vector<std::string> tree;  // below the real output folder
    std::string reported;           // a line of the output; empty: none
  } cases[] = {
      {"folder link", "out",
       [&] {
         fs::create_directories(work_ + "/out");
         fs::create_directory_symlink(elsewhere, work_ + "/out/sub");
       },
       {"report.csv", "sub"},
       "Error: Folder out/sub is a symbolic link - it is not followed and the content of 'sub' is not downloaded\n"},
      {"link deeper down", "out2",
       [&] {
         fs::create_directories(work_ + "/out2/sub");
         fs::create_directory_symlink(elsewhere + "/deeper", work_ + "/out2/sub/deeper");
       },
       {"report.csv", "sub", "sub/deeper", "sub/inner.txt"},
       "Error: Folder out2/sub/deeper is a symbolic link - it is not followed and the content of 'deeper' is not "
       "downloaded\n"},
      {"link to nothing", "out3",
       [&] {
         fs::create_directories(work_ + "/out3");
         fs::create_directory_symlink(work_ + "/nowhere", work_ + "/out3/sub");
       },
       {"report.csv", "sub"},
       "Error: Folder out3/sub is a symbolic link - it is not followed and the content of 'sub' is not downloaded\n"},
      // A file where a folder goes: that folder is reported, the others downloaded.
      {"file where a folder goes", "out4",
       [&] {
         fs::create_directories(work_ + "/out4");
         WriteFile(work_ + "/out4/sub", "mine");
       },
       {"report.csv", "sub"},
       "Error: unable to download the 1 files of folder out4/sub - mkdir out4/sub: Not a directory\n"},
      {"file deeper down", "out5",
       [&] {
         fs::create_directories(work_ + "/out5/sub");
         WriteFile(work_ + "/out5/sub/deeper", "mine");
       },
       {"report.csv", "sub", "sub/deeper", "sub/inner.txt"},
       "Error: unable to download the 1 files of folder out5/sub/deeper - mkdir out5/sub/deeper: Not a directory\n"},
      {"output folder is a link", "chosen", [&] { fs::create_directory_symlink(work_ + "/real", work_ + "/chosen"); },
       {"report.csv", "sub", "sub/deeper", "sub/deeper/deep.txt", "sub/inner.txt"}, ""},
  };
  for (const auto& c : cases) {
    c.plant();
    auto r = Ztv({"download", "-folder-id", "root", "-recursive", "-output", c.output});
    // A folder left out for a link is a failed part of the download.
    EXPECT_EQ(r.status, c.reported.empty() ? 0 : 1) << c.what << "\n" << r.out << r.err;
    std::string root = c.output == "chosen" ? work_ + "/real" : work_ + "/" + c.output;
    EXPECT_EQ(RelativePaths(root), c.tree) << c.what << "\n" << r.out;
    EXPECT_EQ(ReadFile(root + "/report.csv"), bytes_) << c.what;
    if (!c.reported.empty()) {
      EXPECT_TRUE(Contains(r.out, c.reported)) << c.what << "\n" << r.out;
    } else {
      EXPECT_FALSE(Contains(r.out, "Error")) << c.what << "\n" << r.out;
    }
    EXPECT_EQ(RelativePaths(elsewhere), std::vector<std::string>{"deeper"}) << c.what;
    EXPECT_FALSE(fs::exists(work_ + "/nowhere")) << c.what;
  }
}

// A link planted at a file's name in a recursive download's tree is an
// existing target: replaced itself with -overwrite true, skipped without;
// what it leads to is never written. A download that is not recursive
// follows a link the user has to its target.
TEST_F(DownloadTargets, FileLinkPlantedInATreeIsNeverFollowed) {
  int64_t sub = emu().AddFolder("private", 0, "sub");
  const std::string innerUid = emu().AddFile("private", sub, "f1.txt", "inner");
  const std::string victim = work_ + "/elsewhere/victim";
  fs::create_directories(work_ + "/elsewhere");
  struct Case {
    const char* what;
    std::vector<std::string> flags;  // after "download"
    bool replaced;                   // the links are replaced by the files
    std::string victimAfter;
  } cases[] = {
      {"recursive, overwrite", {"-folder-id", "root", "-recursive", "-overwrite", "true"}, true, "victim"},
      {"recursive, no overwrite", {"-folder-id", "root", "-recursive"}, false, "victim"},
      {"not recursive, overwrite", {uid_ + "," + innerUid, "-overwrite", "true"}, false, "inner"},
  };
  for (const auto& c : cases) {
    const std::string out = work_ + "/" + std::to_string(&c - cases);
    const std::string inner = c.flags.front() == "-folder-id" ? out + "/sub/f1.txt" : out + "/f1.txt";
    fs::create_directories(fs::path(inner).parent_path());
    WriteFile(victim, "victim");
    fs::create_symlink(victim, inner);
    std::vector<std::string> args{"download"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.insert(args.end(), {"-output", out});
    auto r = Ztv(args);
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(ReadFile(victim), c.victimAfter) << c.what << "\n" << r.out;
    EXPECT_EQ(ModeOf(inner) & S_IFMT, c.replaced ? S_IFREG : S_IFLNK) << c.what;
    if (c.replaced) {
      EXPECT_EQ(ReadFile(inner), "inner") << c.what;
    }
    if (c.flags.front() == "-folder-id" && !c.replaced) {
      EXPECT_TRUE(Contains(r.out, "Path " + inner + " already exists but -overwrite flag not set to true")) << r.out;
    }
    EXPECT_EQ(ReadFile(out + "/report.csv"), bytes_) << c.what;
    fs::remove(victim);
  }
}

// A folder of the tree swapped for a link to a folder the user cannot
// write, by another user, while root's recursive download runs: the swap
// fails that folder's part or leaves its files in the moved folder, and
// nothing is written through the link.
TEST_F(DownloadTargets, FolderSwappedForALinkDuringARecursiveDownload) {
  if (::geteuid() != 0 || ::access(kSetpriv, X_OK) != 0) {
    std::printf("[  SKIPPED ] needs root and setpriv to swap the folder as another user\n");
    return;
  }
  int64_t sub = emu().AddFolder("private", 0, "sub");
  for (int i = 0; i < 6; ++i) emu().AddFile("private", sub, "f" + std::to_string(i) + ".txt", "file " + std::to_string(i));
  const std::string victim = work_ + "/victim";  // root's own, mode 0755
  fs::create_directories(victim);
  fs::permissions(work_, fs::perms(0755));
  struct Case {
    const char* what;
    std::string path;  // the request at which the swap happens
    std::string method;
    int status;
    std::string shown;     // a line of the output
    bool filesInMoved;     // the files were written into the moved folder
  } cases[] = {
      {"before its files' folder is opened", "/api/files/cli", "GET", 1,
       "files of folder", false},
      {"while its files arrive", "/api/files/bulk_download", "POST", 0, "Downloaded f0.txt", true},
  };
  for (const auto& c : cases) {
    const std::string name = "out" + std::to_string(&c - cases);
    const std::string out = work_ + "/" + name;
    fs::create_directories(out);
    fs::permissions(out, fs::perms(0777));  // the other user may rename and link in it
    // The second search is the one of "sub"; its first batch comes before any other.
    const int at = c.method == "GET" ? 2 : 1;
    auto calls = std::make_shared<int>(0);
    auto swapStatus = std::make_shared<int>(-1);
    zemu::FaultRule swap;
    swap.method = c.method;
    swap.pathPrefix = c.path;
    swap.times = -1;
    swap.onApply = [this, calls, swapStatus, at, out, victim] {
      if (++*calls != at) return;
      RunOptions options;
      options.cwd = out;
      *swapStatus = RunProgram(kSetpriv,
                               {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh", "-c",
                                "mv sub moved && ln -s '" + victim + "' sub"},
                               {}, options)
                        .status;
    };
    emu().AddFault(swap);
    auto r = Ztv({"download", "-folder-id", "root", "-recursive", "-output", out});
    emu().ClearFaults();
    EXPECT_EQ(*swapStatus, 0) << c.what << ": the swap itself failed";
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, c.shown)) << c.what << "\n" << r.out;
    EXPECT_EQ(RelativePaths(victim), std::vector<std::string>{}) << c.what << "\n" << r.out;
    EXPECT_EQ(RelativePaths(out + "/moved").size(), c.filesInMoved ? 6u : 0u) << c.what;
    EXPECT_EQ(ReadFile(out + "/report.csv"), bytes_) << c.what;
  }
}

// The folders of a deep tree are not all held open at once: a download of
// a tree deeper than the descriptors the process may open completes.
TEST_F(DownloadTargets, ADeepTreeWithFewDescriptors) {
  constexpr int kDepth = 40;
  int64_t parent = 0;
  std::string expected = work_ + "/deep";
  for (int i = 0; i < kDepth; ++i) {
    parent = emu().AddFolder("private", parent, "d" + std::to_string(i));
    expected += "/d" + std::to_string(i);
  }
  emu().AddFile("private", parent, "leaf.txt", "leaf");
  RunOptions options;
  options.cwd = work_;
  auto r = RunProgram("/usr/bin/prlimit", {"--nofile=24", ZTV_BINARY, "download", "-folder-id", "root", "-recursive",
                                           "-output", "deep"},
                      BaseEnv(), options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(expected + "/leaf.txt"), "leaf") << r.out;
  EXPECT_EQ(ReadFile(work_ + "/deep/report.csv"), bytes_);
}

// A name with line breaks reaches the disk with the breaks replaced.
TEST_F(DownloadTargets, NameWithLineBreaksIsSavedUnderASafeName) {
  emu().AddFile("private", 0, "two\nlines\r.txt", "two lines");
  auto r = Ztv({"download", "two*", "-output", "out/"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(work_ + "/out/two_lines_.txt"), "two lines") << r.out;
  EXPECT_EQ(RelativePaths(work_ + "/out"), std::vector<std::string>{"two_lines_.txt"});
}

// Whether `text` is well-formed UTF-8 (no character cut short).
bool WellFormedUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Names at the file system's limit of 255 bytes, and names whose
// temporary download name is cut inside a multi-byte character: each is
// saved under its full name, alone and in a batch, and the temporary names
// seen while the bytes arrive are whole characters within the limit. (With
// -overwrite true a file that replaces another goes through a named
// temporary file; a new one may have no name until it is whole.)
TEST_F(DownloadTargets, NamesAtTheLengthLimitArriveUnderTheirFullNames) {
  const std::string names[] = {
      std::string(251, 'l') + ".bin",                                // 255 bytes
      std::string(99, 'c') + "\u00e9" + std::string(40, 'c') + ".txt",  // a 2-byte character over byte 100
      std::string(98, 'e') + "\U0001F600" + std::string(150, 'e'),       // a 4-byte one, 252 bytes in all
  };
  std::vector<std::string> uids;
  for (const auto& n : names) uids.push_back(emu().AddFile("private", 0, n, "bytes of " + n.substr(0, 3)));
  std::vector<std::string> temporary;
  std::mutex temporaryMu;
  std::string dir;
  zemu::FaultRule look;
  look.method = "GET";
  look.pathPrefix = "/storage/download/";
  look.times = -1;
  look.onApply = [&] {
    std::lock_guard<std::mutex> lock(temporaryMu);
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(".part")) temporary.push_back(name);
    }
  };
  emu().AddFault(look);

  std::string all = uids[0];
  for (size_t i = 1; i < uids.size(); ++i) all += "," + uids[i];
  const std::vector<std::vector<std::string>> runs = {{uids[0]}, {uids[1]}, {uids[2]}, {all}};
  for (const auto& run : runs) {
    SCOPED_TRACE(run[0].size() > 40 ? "batch" : run[0]);
    dir = work_ + "/" + std::to_string(&run - runs.data());
    fs::create_directories(dir);
    temporary.clear();
    for (size_t i = 0; i < uids.size(); ++i) {
      if (Contains(run[0], uids[i])) WriteFile(dir + "/" + names[i], "old");
    }
    RunOptions options;
    options.cwd = dir;
    auto r = Ztv({"download", run[0], "-overwrite", "true"}, options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> expected;
    for (size_t i = 0; i < uids.size(); ++i) {
      if (!Contains(run[0], uids[i])) continue;
      EXPECT_EQ(ReadFile(dir + "/" + names[i]), "bytes of " + names[i].substr(0, 3));
      expected.push_back(names[i]);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(RelativePaths(dir), expected);
    EXPECT_FALSE(temporary.empty()) << "no temporary file seen while the bytes arrived";
    for (const auto& t : temporary) {
      EXPECT_LE(t.size(), 255u) << t;
      EXPECT_TRUE(WellFormedUtf8(t)) << t;
    }
  }
}

TEST_F(DownloadTargets, ATargetThatCannotBeExaminedIsReportedNotSaidToExist) {
  // A name longer than the file system takes: no "already exists", no
  // question, nothing fetched; the examination's own failure is reported.
  const std::string name = std::string(300, 'n') + ".txt";
  const std::string uid = emu().AddFile("private", 0, name, "long");
  const std::string dir = work_ + "/long";
  fs::create_directories(dir);
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"download", uid}, "Error: stat " + dir + "/" + name + ": File name too long\n"},
      {{"download", uid + "," + uid_}, "Error: Download of " + name + " failed - stat " + dir + "/" + name +
                                           ": File name too long.\n"},
  };
  for (const auto& c : cases) {
    emu().ClearJournal();
    RunOptions options;
    options.cwd = dir;
    auto r = Ztv(c.args, options);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, c.message)) << r.out;
    EXPECT_FALSE(Contains(r.out, "already exists")) << r.out;
    EXPECT_FALSE(Contains(r.err, "Prompt failed")) << r.err;
    for (const auto& j : emu().Journal()) {
      EXPECT_FALSE(j.path.starts_with("/storage/") && Contains(j.path, "/" + uid + "/")) << j.path;
    }
  }
  EXPECT_EQ(RelativePaths(dir), std::vector<std::string>{"report.csv"});
}

}  // namespace
}  // namespace e2e
