// The Windows build, build-windows/ztv.exe, run under Wine against the
// emulator as a user on Windows would run it. The emulator is addressed as
// localhost: Schannel matches a certificate's names, not addresses. The
// group is skipped when Wine or the Windows build is missing.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "pty_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr size_t kChunk = 16 * MiB;

// A program found in the folders of PATH, or "".
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    const fs::path candidate = fs::path(folders.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return "";
}

// A Linux path as the Windows program names it: on Wine's drive Z:, with backslashes.
std::string WindowsPath(const std::string& path) {
  std::string out = "Z:" + fs::absolute(path).lexically_normal().string();
  for (char& c : out) c = c == '/' ? '\\' : c;
  return out;
}

// One Wine prefix for the whole group (setting one up takes seconds); each
// test gets its own profile folder contents in it.
struct WinePrefix {
  std::string wine = OnPath("wine");
  std::string dir;
  std::string problem;
  WinePrefix() {
    if (wine.empty()) {
      problem = "wine is not installed";
      return;
    }
    if (!fs::exists(ZTV_WINDOWS_BINARY)) {
      problem = std::string(ZTV_WINDOWS_BINARY) + " is not built (bash scripts/build-windows.sh)";
      return;
    }
    dir = MakeTempDir("ztv-wine");
    auto r = RunProgram(wine, {"wineboot", "-i"}, Env(), {});
    if (r.status != 0) problem = "wineboot failed: " + r.out + r.err;
  }
  ~WinePrefix() {
    if (dir.empty()) return;
    // The prefix's server lingers a few seconds after its last program; it
    // goes now, before its folder.
    if (const std::string server = OnPath("wineserver"); !server.empty()) RunProgram(server, {"-k"}, Env(), {});
    RemoveTree(dir);
  }
  // Wine turns the Unix command line and file names into UTF-16 by the
  // locale's character set: UTF-8, as a user's system has it.
  std::map<std::string, std::string> Env() const {
    return {{"WINEPREFIX", dir}, {"WINEDEBUG", "-all"}, {"LANG", "C.UTF-8"}};
  }
  // %USERPROFILE% of the programs run in the prefix.
  std::string Profile() const {
    const char* user = std::getenv("USER");
    return dir + "/drive_c/users/" + (user && *user ? user : "root");
  }
};

class WindowsE2E : public EmulatorTest {
 protected:
  static WinePrefix& Prefix() {
    static WinePrefix prefix;
    return prefix;
  }

  void SetUp() override {
    if (!Prefix().problem.empty()) GTEST_SKIP() << Prefix().problem;
    EmulatorTest::SetUp();
    if (HasFatalFailure()) return;
    // Both builds name the emulator by the same host, so what they print about it is the same.
    server_ = "localhost:" + std::to_string(emu().Port());
    const std::string config = "{\"key\":\"" + key_ + "\",\"server\":\"" + server_ + "\",\"scope\":\"\"}";
    WriteConfig(config);
    RemoveTree(Prefix().Profile() + "/AppData/Local/ztv");
    fs::create_directories(Prefix().Profile());
    WriteFile(Prefix().Profile() + "/.ztv_config", config);
  }

  // Runs build-windows/ztv.exe under Wine in the work folder, trusting the
  // emulator's certificate.
  RunResult ZtvExe(const std::vector<std::string>& args, RunOptions options = {}) {
    if (options.cwd.empty()) options.cwd = work_;
    std::vector<std::string> command{ZTV_WINDOWS_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    auto env = Prefix().Env();
    env["SSL_CERT_FILE"] = WindowsPath(emu().CertPath());
    for (const auto& [name, value] : options.env) env[name] = value;
    return RunProgram(Prefix().wine, command, env, options);
  }

  // The files under `root`, by path relative to it with "/" between names.
  static std::map<std::string, std::string> LocalTree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) out[fs::relative(e.path(), root).generic_string()] = ReadFile(e.path().string());
    }
    return out;
  }
  // The files the emulator holds under folder `parent`, the same way.
  std::map<std::string, std::string> RemoteTree(int64_t parent, const std::string& prefix = "") {
    std::map<std::string, std::string> out;
    for (const auto& node : emu().Children("private", parent)) {
      if (node.type == "Folder") {
        out.merge(RemoteTree(node.id, prefix + node.name + "/"));
      } else {
        out[prefix + node.name] = emu().FileBytes(node.uid).value_or("<no bytes>");
      }
    }
    return out;
  }

  // From now on the storage answers 403 to every chunk.
  void RefuseEveryChunk() {
    zemu::FaultRule refuse;
    refuse.method = "PUT";
    refuse.pathPrefix = "/storage/upload/";
    refuse.status = 403;
    refuse.times = -1;
    emu().AddFault(refuse);
  }

  std::string server_;
};

TEST_F(WindowsE2E, VersionAndUserAgentNameWindows) {
  auto version = ZtvExe({"-version"});
  ASSERT_EQ(version.status, 0) << version.out << version.err;
  EXPECT_TRUE(Contains(version.out, "windows/amd64")) << version.out;

  auto ls = ZtvExe({"ls"});
  ASSERT_EQ(ls.status, 0) << ls.out << ls.err;
  auto journal = emu().Journal();
  ASSERT_FALSE(journal.empty());
  for (const auto& entry : journal) {
    EXPECT_TRUE(Contains(entry.headers.at("user-agent"), "windows/amd64")) << entry.headers.at("user-agent");
  }
}

// Schannel matches the certificate's names, never the address the server
// was reached at; -skipverify checks neither.
TEST_F(WindowsE2E, TheCertificateMustNameTheHostUnlessVerificationIsSkipped) {
  auto byName = ZtvExe({"ls"});
  EXPECT_EQ(byName.status, 0) << byName.out << byName.err;
  auto byAddress = ZtvExe({"ls", "-server", emu().Server()});
  EXPECT_EQ(byAddress.status, 1) << byAddress.out << byAddress.err;
  EXPECT_TRUE(Contains(byAddress.out + byAddress.err, "failed to match connection hostname (127.0.0.1)"))
      << byAddress.out << byAddress.err;
  auto skipped = ZtvExe({"ls", "-server", emu().Server(), "-skipverify", "true"});
  EXPECT_EQ(skipped.status, 0) << skipped.out << skipped.err;
}

TEST_F(WindowsE2E, UploadsInChunksOnEightThreadsAndResumesACutUpload) {
  const std::string bytes = RandomBytes(2 * kChunk + 1000, 3);
  WriteFile(work_ + "/big.bin", bytes);
  const std::vector<std::string> upload{"upload-file", "big.bin", "-chunksize", std::to_string(kChunk)};

  auto args = upload;
  args.insert(args.end(), {"-threads", "8"});
  auto r = ZtvExe(args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(Requests("PUT", "/storage/upload/").size(), 3u);
  auto closes = Requests("POST", "/api/close_file");
  ASSERT_EQ(closes.size(), 1u);
  const std::string uid = json::parse(closes[0].body, nullptr, false).value("id", "");
  EXPECT_TRUE(emu().FileBytes(uid) == bytes) << "the stored file differs from the local one";

  // Cut after the first chunk: the storage refuses every later one; the
  // next run sends only the two missing chunks into the same open file.
  emu().ClearJournal();
  WriteFile(work_ + "/cut.bin", bytes);
  args = upload;
  args[1] = "cut.bin";
  args.insert(args.end(), {"-threads", "1"});
  zemu::FaultRule pass;
  pass.method = "PUT";
  pass.pathPrefix = "/storage/upload/";
  pass.times = 1;
  pass.onApply = [this] { RefuseEveryChunk(); };
  emu().AddFault(pass);
  auto cut = ZtvExe(args);
  EXPECT_EQ(cut.status, 1) << cut.out << cut.err;
  EXPECT_TRUE(Contains(cut.out, "Error: API error (status 403)")) << cut.out << cut.err;
  emu().ClearFaults();
  emu().ClearJournal();
  auto resumed = ZtvExe(args);
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_TRUE(Contains(resumed.out, ">> Resuming upload of cut.bin: 1 of 3 chunks already stored\n")) << resumed.out;
  EXPECT_EQ(Requests("POST", "/api/create_file").size(), 0u);
  EXPECT_EQ(Requests("PUT", "/storage/upload/").size(), 2u);
  closes = Requests("POST", "/api/close_file");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_TRUE(emu().FileBytes(json::parse(closes[0].body, nullptr, false).value("id", "")) == bytes);
}

// The lock file beside the upload's record: a second run of the same
// upload, started while the first waits for its first chunk's reply, is
// refused at once and sends nothing; the lock goes with the finished upload.
TEST_F(WindowsE2E, ASecondRunOfTheSameUploadIsRefusedWhileTheFirstRuns) {
  const std::string bytes = RandomBytes(kChunk + 1000, 5);
  WriteFile(work_ + "/big.bin", bytes);
  // One thread: while its chunk waits, the first run sends nothing else.
  const std::vector<std::string> args{"upload-file", "big.bin", "-chunksize", std::to_string(kChunk), "-threads", "1"};
  // What the emulator's thread saw is handed over through a mutex.
  std::mutex seenMu;
  RunResult second;
  size_t journaledBefore = 0, journaledAfter = 0;
  std::string sentBySecond;
  zemu::FaultRule during;
  during.method = "PUT";
  during.pathPrefix = "/storage/upload/";
  during.onApply = [&] {
    const size_t before = emu().Journal().size();
    RunResult run = ZtvExe(args);
    const auto journal = emu().Journal();
    std::string sent;
    for (size_t i = before; i < journal.size(); ++i) sent += journal[i].method + " " + journal[i].path + "\n";
    std::lock_guard lock(seenMu);
    journaledBefore = before;
    second = std::move(run);
    journaledAfter = journal.size();
    sentBySecond = sent;
  };
  emu().AddFault(during);
  auto first = ZtvExe(args);
  std::lock_guard seen(seenMu);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_EQ(second.status, 1) << second.out << second.err;
  EXPECT_EQ(second.out, "Error: another ztv is already transferring big.bin\n") << second.err;
  EXPECT_EQ(journaledAfter, journaledBefore) << "the second run sends nothing, but sent:\n" << sentBySecond;
  auto closes = Requests("POST", "/api/close_file");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_TRUE(emu().FileBytes(json::parse(closes[0].body, nullptr, false).value("id", "")) == bytes);
  const std::string records = Prefix().Profile() + "/AppData/Local/ztv/uploads";
  EXPECT_TRUE(!fs::exists(records) || fs::is_empty(records)) << "the record and its lock go with the closed file";
}

TEST_F(WindowsE2E, FolderUploadKeepsNestedNonAsciiNames) {
  const std::map<std::string, std::string> files{
      {"Ångström.txt", "one"}, {"sub/日本語.txt", "two"}, {"sub/deeper/straße.bin", RandomBytes(5000, 4)}};
  for (const auto& [path, bytes] : files) {
    fs::create_directories(fs::path(work_ + "/Ünïcode/" + path).parent_path());
    WriteFile(work_ + "/Ünïcode/" + path, bytes);
  }
  auto r = ZtvExe({"upload-file", "Ünïcode"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto top = emu().Children("private", 0);
  ASSERT_EQ(top.size(), 1u) << r.out << r.err;
  EXPECT_EQ(top[0].name, "Ünïcode");
  EXPECT_EQ(RemoteTree(top[0].id), files);
}

TEST_F(WindowsE2E, ListingsAreByteIdenticalToTheLinuxBuild) {
  const int64_t folder = emu().AddFolder("private", 0, "Reports 2027");
  emu().AddFile("private", 0, "données.csv", "a,b\n1,2\n");
  emu().AddFile("private", folder, "q1.txt", RandomBytes(70000, 5));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"ls"}, {"ls", "-json"}, {"ls", "-brief"},
                                               {"ls", "-folder-id", std::to_string(folder), "-json"}}) {
    SCOPED_TRACE(args.back());
    auto onLinux = Ztv(args);
    auto windows = ZtvExe(args);
    ASSERT_EQ(onLinux.status, 0) << onLinux.err;
    EXPECT_EQ(windows.status, 0) << windows.err;
    EXPECT_FALSE(onLinux.out.empty());
    EXPECT_EQ(windows.out, onLinux.out);
  }
}

TEST_F(WindowsE2E, DownloadsAFileAndAFolderTreeToBackslashPaths) {
  const std::string report = RandomBytes(3 * MiB + 17, 6);
  const std::string uid = emu().AddFile("private", 0, "report.csv", report);
  const int64_t top = emu().AddFolder("private", 0, "tree");
  const int64_t inner = emu().AddFolder("private", top, "inner");
  emu().AddFile("private", top, "a.txt", "alpha");
  emu().AddFile("private", inner, "b.bin", RandomBytes(100000, 7));
  emu().AddFile("private", inner, "ç.txt", "cedilla");

  fs::create_directories(work_ + "/out/one");
  auto one = ZtvExe({"download", uid, "-output", "out\\one\\report.csv"});
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  EXPECT_TRUE(ReadFile(work_ + "/out/one/report.csv") == report);

  auto tree = ZtvExe({"download", "-folder-id", std::to_string(top), "-recursive", "-output", "out\\tree"});
  ASSERT_EQ(tree.status, 0) << tree.out << tree.err;
  EXPECT_EQ(LocalTree(work_ + "/out/tree").size(), 3u) << tree.out << tree.err;
  EXPECT_TRUE(LocalTree(work_ + "/out/tree") == RemoteTree(top)) << "the downloaded tree differs from the remote one";
}

// A download cut short keeps its part file beside the target (files of
// 1 MiB and more here), and the next run continues it.
TEST_F(WindowsE2E, ACutDownloadKeepsItsPartFileAndTheNextRunContinues) {
  const std::string bytes = RandomBytes(3 * MiB, 11);
  const std::string uid = emu().AddFile("private", 0, "big.bin", bytes);
  zemu::FaultRule cut;
  cut.method = "GET";
  cut.pathPrefix = "/storage/";
  cut.drop = true;
  cut.dropAfterBytes = MiB;
  cut.times = -1;
  emu().AddFault(cut);
  RunOptions options;
  options.env["ZTV_TEST_RESUMABLE_DOWNLOAD_MIN"] = std::to_string(MiB);
  const std::string dir = work_ + "/kept";
  fs::create_directories(dir);
  options.cwd = dir;
  auto first = ZtvExe({"download", uid}, options);
  EXPECT_EQ(first.status, 1) << first.out << first.err;
  EXPECT_TRUE(Contains(first.err, ">> Run the same command again to continue: ")) << first.out << first.err;
  emu().ClearFaults();
  auto second = ZtvExe({"download", uid}, options);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_TRUE(Contains(second.out, ">> Resuming download of " + WindowsPath(dir + "/big.bin") + ": ")) << second.out;
  EXPECT_EQ(LocalTree(dir), (std::map<std::string, std::string>{{"big.bin", bytes}}));
}

TEST_F(WindowsE2E, HeadApiAndRemove) {
  const std::string uid = emu().AddFile("private", 0, "lines.txt", "first\nsecond\nthird\n");
  auto head = ZtvExe({"head", uid, "-lines", "2"});
  ASSERT_EQ(head.status, 0) << head.err;
  EXPECT_EQ(head.out, Ztv({"head", uid, "-lines", "2"}).out);
  EXPECT_TRUE(Contains(head.out, "first\nsecond\n")) << head.out;
  EXPECT_FALSE(Contains(head.out, "third")) << head.out;

  auto api = ZtvExe({"api", "-route", "files/create_folder", "-json-payload", R"({"name":"made by api"})"});
  ASSERT_EQ(api.status, 0) << api.out << api.err;
  bool made = false;
  for (const auto& node : emu().Children("private", 0)) made = made || (node.type == "Folder" && node.name == "made by api");
  EXPECT_TRUE(made);

  auto rm = ZtvExe({"rm", "lines.txt"});
  ASSERT_EQ(rm.status, 0) << rm.out << rm.err;
  EXPECT_FALSE(emu().FileBytes(uid).has_value());
}

TEST_F(WindowsE2E, NamesWindowsCannotHoldAreRefusedAndTheRestDownloaded) {
  const int64_t top = emu().AddFolder("private", 0, "odd");
  emu().AddFile("private", top, "CON", "device");
  emu().AddFile("private", top, "trailing.", "dot");
  emu().AddFile("private", top, "a:b.txt", "colon");
  emu().AddFile("private", top, "plain.txt", "plain");
  auto r = ZtvExe({"download", "-folder-id", std::to_string(top), "-recursive", "-output", "got"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Failures of single transfers are printed with the rest, on standard output.
  EXPECT_TRUE(Contains(r.out, "Error: Download of CON failed - the name is that of a device on this system.\n"))
      << r.out;
  EXPECT_TRUE(Contains(r.out, "Error: Download of trailing. failed - a name ending in a dot or a space cannot be "
                              "kept on this system.\n"))
      << r.out;
  EXPECT_EQ(LocalTree(work_ + "/got"),
            (std::map<std::string, std::string>{{"a_b.txt", "colon"}, {"plain.txt", "plain"}}));
}

// Ctrl-C typed on the console while a download runs: the part file goes,
// the file it would have replaced stays, and the status is 130, as a POSIX
// shell reports an interrupted program. Wine turns the key into the
// console's Ctrl-C event when the console is a terminal.
TEST_F(WindowsE2E, CtrlCDuringADownloadLeavesNoPartFileAndEndsWith130) {
  const std::string uid = emu().AddFile("private", 0, "report.csv", "new content");
  zemu::FaultRule slow;
  slow.pathPrefix = "/storage/";
  slow.delayMs = 10000;
  emu().AddFault(slow);
  const std::string dir = work_ + "/interrupted";
  fs::create_directories(dir);
  WriteFile(dir + "/report.csv", "old");
  auto env = Prefix().Env();
  env["SSL_CERT_FILE"] = WindowsPath(emu().CertPath());
  if (const char* home = std::getenv("HOME")) env["HOME"] = home;
  PtySession s(Prefix().wine, {ZTV_WINDOWS_BINARY, "download", uid, "-overwrite", "true"}, env, dir);
  ASSERT_TRUE(s.WaitFor(">> Output File", 120)) << s.Output();
  // The part file appears before the storage request is sent.
  bool partial = false;
  for (int i = 0; i < 500 && !partial; ++i) {
    partial = fs::exists(dir) && std::distance(fs::directory_iterator(dir), fs::directory_iterator()) == 2;
    if (!partial) usleep(20000);
  }
  ASSERT_TRUE(partial) << s.Output();
  s.Send(keys::kCtrlC);
  EXPECT_EQ(s.Wait(120), 130) << s.Output();
  EXPECT_EQ(LocalTree(dir), (std::map<std::string, std::string>{{"report.csv", "old"}}));
}

// A reader of the output that goes away (`| head -c 10`) ends ztv.exe with
// status 1, with nothing on standard error: Windows has no signal for it.
// Ctrl-C while an upload waits for its second chunk's reply: before the
// clean-up the upload's record is written and the hint printed, the status
// is 130, and the next run sends only the chunks still missing.
TEST_F(WindowsE2E, CtrlCDuringAnUploadKeepsItsRecordAndTheNextRunContinues) {
  const std::string bytes = RandomBytes(2 * kChunk + 1000, 7);
  WriteFile(work_ + "/big.bin", bytes);
  const std::vector<std::string> upload{"upload-file", "big.bin", "-chunksize", std::to_string(kChunk), "-threads", "1"};
  std::atomic<bool> secondChunkSent{false};
  zemu::FaultRule silent;
  silent.method = "PUT";
  silent.pathPrefix = "/storage/upload/";
  silent.skip = 1;
  silent.stallMs = 120000;
  silent.onApply = [&] { secondChunkSent.store(true); };
  emu().AddFault(silent);
  auto env = Prefix().Env();
  env["SSL_CERT_FILE"] = WindowsPath(emu().CertPath());
  std::vector<std::string> command{ZTV_WINDOWS_BINARY};
  command.insert(command.end(), upload.begin(), upload.end());
  {
    PtySession s(Prefix().wine, command, env, work_);
    for (int i = 0; i < 6000 && !secondChunkSent.load(); ++i) usleep(20000);
    ASSERT_TRUE(secondChunkSent.load()) << s.Output();
    s.Send(keys::kCtrlC);
    EXPECT_EQ(s.Wait(120), 130) << s.Output();
    EXPECT_TRUE(Contains(s.Output(), ">> Run the same command again to continue: 1 of 3 chunks are stored"))
        << s.Output();
  }
  emu().ClearFaults();
  emu().ClearJournal();
  auto resumed = ZtvExe(upload);
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_TRUE(Contains(resumed.out, ">> Resuming upload of big.bin: 1 of 3 chunks already stored\n")) << resumed.out;
  // The interrupted run's stalled chunk is journaled when its connection
  // ends, which may be after the journal was cleared: it has no answer.
  size_t answered = 0;
  for (const auto& put : Requests("PUT", "/storage/upload/")) answered += put.status != 0 ? 1 : 0;
  EXPECT_EQ(answered, 2u);
  auto closes = Requests("POST", "/api/close_file");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_TRUE(emu().FileBytes(json::parse(closes[0].body, nullptr, false).value("id", "")) == bytes);
}

TEST_F(WindowsE2E, AReaderThatGoesAwayEndsWithStatusOneQuietly) {
  std::string lines;
  for (int i = 0; i < 100000; ++i) lines += std::to_string(i) + "\n";
  const std::string uid = emu().AddFile("private", 0, "lines.txt", lines);
  const std::string script = "set -o pipefail; \"$0\" \"$1\" head \"$2\" -lines 100000 | head -c 10 > /dev/null";
  auto env = Prefix().Env();
  env["SSL_CERT_FILE"] = WindowsPath(emu().CertPath());
  RunOptions options;
  options.cwd = work_;
  auto r = RunProgram("/bin/bash", {"-c", script, Prefix().wine, ZTV_WINDOWS_BINARY, uid}, env, options);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "");

  // Redirected whole, the output is byte for byte what the Linux build prints.
  auto whole = ZtvExe({"head", uid, "-lines", "100000"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_TRUE(whole.out == Ztv({"head", uid, "-lines", "100000"}).out);
  EXPECT_EQ(whole.out.size(), lines.size());
}

// What a terminal shows of Wine's console output, for a search: escape
// sequences, line ends and spaces left out (Wine draws a space as a cursor
// move).
std::string Shown(const std::string& output) {
  std::string out;
  for (size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\033' && i + 1 < output.size() && output[i + 1] == '[') {
      i += 2;
      while (i < output.size() && !(output[i] >= '@' && output[i] <= '~')) ++i;
      continue;
    }
    if (output[i] != ' ' && output[i] != '\r' && output[i] != '\n') out += output[i];
  }
  return out;
}

// The selection prompt with standard output redirected: drawn on the
// console (CONOUT$) and answered there (CONIN$) in raw mode, an arrow key
// and Enter read as keys, and only the result in the file.
TEST_F(WindowsE2E, ThePromptAsksOnTheConsoleWhenOutputIsRedirected) {
  const std::string uid = emu().AddFile("private", 0, "report.csv", "new content");
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "answered Yes" : "answered No");
    const std::string dir = work_ + (yes ? "/yes" : "/no");
    fs::create_directories(dir);
    WriteFile(dir + "/report.csv", "old");
    auto env = Prefix().Env();
    env["SSL_CERT_FILE"] = WindowsPath(emu().CertPath());
    if (const char* home = std::getenv("HOME")) env["HOME"] = home;
    PtySession s(Prefix().wine, {ZTV_WINDOWS_BINARY, "download", uid}, env, dir, dir + "/../out.txt");
    const std::string question = Shown("Overwrite already existing path?");
    for (int i = 0; i < 120 && !Contains(Shown(s.Output()), question); ++i) s.WaitFor("\x01", 1);
    ASSERT_TRUE(Contains(Shown(s.Output()), question)) << s.Output();
    s.Send(yes ? std::string(keys::kEnter) : std::string(keys::kDown) + keys::kEnter);
    EXPECT_EQ(s.Wait(120), yes ? 0 : 1) << s.Output();
    EXPECT_EQ(ReadFile(dir + "/report.csv"), yes ? "new content" : "old");
    const std::string out = ReadFile(dir + "/../out.txt");
    EXPECT_FALSE(Contains(out, "Overwrite")) << out;
    EXPECT_FALSE(Contains(out, "\033[")) << out;
  }
}

}  // namespace
}  // namespace e2e
