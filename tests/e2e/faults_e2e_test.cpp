// Fault scenarios end to end: each row puts one fault into a real run of
// build/ztv (a fault rule of the emulator, a closed port, an untrusted
// certificate, a full disk, a signal) and checks the message, the exit
// status, the retry layer's waits, and that nothing of the user's is lost:
// the files on the service and the local files are as they were, or as the
// completed transfer left them, and the key went nowhere but to the service.

#include <signal.h>
#include <sys/mount.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "pty_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

zemu::FaultRule Rule(const std::string& method, const std::string& pathPrefix, int times = 1) {
  zemu::FaultRule rule;
  rule.method = method;
  rule.pathPrefix = pathPrefix;
  rule.times = times;
  return rule;
}

zemu::FaultRule Status(zemu::FaultRule rule, int status, const std::string& retryAfter = "") {
  rule.status = status;
  rule.retryAfter = retryAfter;
  return rule;
}

zemu::FaultRule Drop(zemu::FaultRule rule, int64_t afterReplyBytes = 0, int64_t afterRequestBytes = 0) {
  rule.drop = true;
  rule.dropAfterBytes = afterReplyBytes;
  rule.dropAfterRequestBytes = afterRequestBytes;
  return rule;
}

zemu::FaultRule Delay(zemu::FaultRule rule, int ms) {
  rule.delayMs = ms;
  return rule;
}

// A file system of 1 MiB mounted at `dir` for the life of the object;
// mounting needs root, so elsewhere Mounted() is false.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& dir) : dir_(dir) {
    fs::create_directories(dir);
    mounted_ = geteuid() == 0 && mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// Every regular file below `root` with its bytes, and every folder (as "name/").
std::map<std::string, std::string> LocalFiles(const std::string& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    out[e.is_directory() ? rel + "/" : rel] = e.is_regular_file() ? ReadFile(e.path().string()) : "(not a file)";
  }
  return out;
}

struct RemoteFile {
  std::string name;
  std::string state;
  std::string bytes;  // closed files only
  bool operator==(const RemoteFile&) const = default;
};

// The files of the private area's top folder, by UID.
std::map<std::string, RemoteFile> RemoteFiles(zemu::Emulator& emu) {
  std::map<std::string, RemoteFile> out;
  for (const auto& n : emu.Children("private", 0)) {
    if (n.type != "UserFile") continue;
    out[n.uid] = {n.name, n.state, n.state == "closed" ? emu.FileBytes(n.uid).value_or("(missing)") : ""};
  }
  return out;
}

// What a completed run changed: nothing, a file uploaded, or the download's
// target replaced by the service's bytes.
enum class Effect { kNothing, kUploaded, kDownloaded };

// How the run is disturbed from outside: not at all, a key typed on its
// terminal, or a signal sent to it, once `ready` holds.
struct Interrupt {
  std::string waitFor;          // output to wait for first
  std::function<bool()> ready;  // then this (null: at once)
  std::string keys;             // typed, or
  int signal = 0;               // sent
  // The signal ztv must be seen to catch (its handler installed) before the
  // keys or the signal go, so the row runs ztv's own handling; 0 where ztv
  // installs none (an upload has no file or terminal state to give back, so
  // the signal's own action is what ends it).
  int caught = 0;
};

struct Scenario {
  std::string name;
  std::vector<zemu::FaultRule> faults;
  std::vector<std::string> args;
  int status;
  std::string message;        // a part of the output
  std::vector<long> waits;    // the retry layer's waits, in milliseconds
  Effect effect = Effect::kNothing;
  std::map<std::string, std::string> env = {};
  std::optional<Interrupt> interrupt = std::nullopt;  // run on a terminal
  bool needsSmallDisk = false;
  std::function<void()> alsoCheck = nullptr;
};

class FaultScenarios : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    remote_ = RandomBytes(3 << 20, 11);
    remoteUid_ = emu().AddFile("private", 0, "report.bin", remote_);
    emu().AddFile("private", 0, "notes.txt", "kept notes");
    local_ = RandomBytes((3 << 20) + 4321, 12);
    WriteFile(work_ + "/upload.bin", local_);
    WriteFile(work_ + "/report.bin", kOldReport);
    waitsPath_ = home_ + "/retry-waits";
  }

  std::vector<long> Waits() {
    std::vector<long> out;
    std::istringstream in(ReadFile(waitsPath_));
    for (long ms; in >> ms;) out.push_back(ms);
    return out;
  }

  bool Requested(const std::string& method, const std::string& pathPrefix) {
    for (const auto& j : emu().Journal()) {
      if (j.method == method && j.path.starts_with(pathPrefix)) return true;
    }
    return false;
  }

  // A file other than the old ones appeared in the working folder (a
  // download's temporary file).
  bool NewLocalFile(const std::string& dir) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file() ? 1 : 0;
    return n > 2;
  }

  RunResult Run(const Scenario& s) {
    std::map<std::string, std::string> env = BaseEnv();
    env["ZTV_TEST_RETRY_WAITS"] = waitsPath_;
    for (const auto& [k, v] : s.env) env[k] = v;
    if (!s.interrupt) {
      RunOptions options;
      options.cwd = work_;
      return RunProgram(ZTV_BINARY, s.args, env, options);
    }
    PtySession session(ZTV_BINARY, s.args, env, work_);
    RunResult r;
    const Interrupt& i = *s.interrupt;
    EXPECT_TRUE(session.WaitFor(i.waitFor)) << s.name << ": " << session.Output();
    for (int n = 0; i.ready && !i.ready() && n < 500; ++n) usleep(10000);
    if (i.caught != 0) {
      EXPECT_TRUE(session.WaitForHandler(i.caught)) << s.name << ": no handler of signal " << i.caught;
    }
    if (i.signal != 0) session.Signal(i.signal);
    else session.Send(i.keys);
    r.status = session.Wait();
    r.out = session.Output();
    termios modes = session.Modes();
    EXPECT_EQ(modes.c_lflag & (ECHO | ICANON), tcflag_t(ECHO | ICANON)) << s.name << ": terminal left in raw mode";
    size_t hidden = r.out.rfind("\033[?25l");
    if (hidden != std::string::npos) {
      EXPECT_NE(r.out.find("\033[?25h", hidden), std::string::npos) << s.name << ": cursor left hidden";
    }
    return r;
  }

  static constexpr const char* kOldReport = "old report";
  std::string remote_, remoteUid_, local_, waitsPath_;
};

TEST_F(FaultScenarios, EachFaultIsReportedAndLosesNothing) {
  const std::string origin = "https://" + emu().Server();
  const std::string port = emu().Server().substr(emu().Server().rfind(':') + 1);
  const std::vector<long> schedule{1000, 2000, 4000, 8000, 16000};
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  SmallDisk disk(work_ + "/small");
  if (disk.Mounted()) WriteFile(work_ + "/small/report.bin", kOldReport);

  zemu::FaultRule redirect = Status(Rule("GET", "/api/files/cli"), 302);
  redirect.headers = {{"Location", "https://localhost:" + port + "/api/files/cli"}};
  zemu::FaultRule wrongMd5 = Rule("PUT", "/storage/upload/");
  wrongMd5.corruptBody = true;
  zemu::FaultRule slowPut = Delay(Rule("PUT", "/storage/upload/"), 3000);
  zemu::FaultRule slowGet = Delay(Rule("GET", "/storage/download/"), 3000);
  auto uploadUnderway = [this] { return Requested("GET", "/api/v2/files/"); };
  auto downloadUnderway = [this] { return NewLocalFile(work_); };
  const std::vector<std::string> upload{"upload-file", "upload.bin"};
  const std::vector<std::string> download{"download", remoteUid_, "-overwrite", "true"};
  const std::string overwritePrompt = "Overwrite already existing path?  [Yes/No]: ";

  const Scenario scenarios[] = {
      {"connection refused", {}, {"ls", "-server", closed}, 1,
       "Error: request failed: GET https://" + closed + "/api/files/cli? giving up after 6 attempt(s): Get \"https://" +
           closed + "/api/files/cli?\": Failed to connect to 127.0.0.1 port ",
       schedule},
      {"500 on every attempt", {Status(Rule("POST", "/api/create_file", -1), 500)}, upload, 1,
       "POST " + origin + "/api/create_file giving up after 6 attempt(s): unexpected HTTP status 500 Internal Server "
       "Error",
       schedule},
      {"503 with Retry-After, twice", {Status(Rule("PUT", "/storage/upload/", 2), 503, "3")}, upload, 0,
       ">> Done! Access your file at " + origin + "/home/files/", {3000, 3000}, Effect::kUploaded},
      {"429 with Retry-After", {Status(Rule("GET", "/api/v2/cli/files/"), 429, "2")}, download, 0,
       ">> Done!", {2000}, Effect::kDownloaded},
      // A server asking for more than 5 minutes is not waited for.
      {"429 with a Retry-After of a day", {Status(Rule("GET", "/api/files/cli"), 429, "86400")}, {"ls"}, 1,
       "Error: request failed: GET " + origin + "/api/files/cli? giving up after 1 attempt(s): server asked to retry "
       "after 86400",
       {}},
      {"503 with a Retry-After date in the past",
       {Status(Rule("GET", "/api/files/cli"), 503, "Wed, 21 Oct 2015 07:28:00 GMT")}, {"ls"}, 0, "notes.txt", {0}},
      {"connection cut in the middle of an upload chunk, once",
       {Drop(Rule("PUT", "/storage/upload/"), 0, 256 << 10)}, upload, 0, ">> Done!", {1000}, Effect::kUploaded},
      {"connection cut in the middle of every upload chunk",
       {Drop(Rule("PUT", "/storage/upload/", -1), 0, 256 << 10)}, upload, 1,
       "giving up after 6 attempt(s): Put \"https://localhost:" + port + "/storage/upload/", schedule},
      // A cut after part of the body arrived continues from the first missing byte.
      {"connection cut in the middle of a download, once", {Drop(Rule("GET", "/storage/download/"), 1 << 20)},
       download, 0, ">> Done!", {1000}, Effect::kDownloaded},
      // Every attempt cut at the same offset: the continuation brings nothing, and its
      // attempts are the retry layer's; the old file stays.
      {"connection cut in the middle of every download attempt",
       {Drop(Rule("GET", "/storage/download/", -1), 1 << 20)}, download, 1,
       "giving up after 6 attempt(s): Get \"https://localhost:" + port + "/storage/download/",
       {1000, 1000, 2000, 4000, 8000, 16000}},
      {"connection cut in the middle of a listing reply", {Drop(Rule("GET", "/api/files/cli"), 40)}, {"ls"}, 0,
       "report.bin", {1000}},
      {"storage PUT refused for a wrong MD5", {wrongMd5}, upload, 1,
       "Error: API error (status 400): The chunk's MD5 ", {}},
      {"close that fails", {Status(Rule("POST", "/api/close_file", -1), 422)}, upload, 1,
       "Error: POST Request to '" + origin + "/api/close_file' failed with status 422 Unprocessable Entity.", {}},
      {"disk full during a download", {}, {"download", remoteUid_, "-output", "small/", "-overwrite", "true"}, 1,
       "Error: write small/report.bin: No space left on device", {}, Effect::kNothing, {}, std::nullopt, true},
      {"untrusted certificate", {}, {"ls"}, 1,
       "Error: request failed: GET " + origin + "/api/files/cli? giving up after 1 attempt(s): Get \"" + origin +
           "/api/files/cli?\": SSL certificate problem: ",
       {}, Effect::kNothing, {{"SSL_CERT_FILE", "/dev/null"}}},
      {"redirect to another host", {redirect}, {"ls"}, 1, "failed with status 401 Unauthorized.", {},
       Effect::kNothing, {}, std::nullopt, false,
       [&] {
         // The redirect was followed, without the key.
         auto journal = emu().Journal();
         ASSERT_EQ(journal.size(), 2u);
         EXPECT_EQ(journal[1].headers["host"], "localhost:" + port);
         EXPECT_EQ(journal[1].headers.count("authorization"), 0u);
       }},
      {"Ctrl-C during an upload", {slowPut}, upload, 128 + SIGINT, "", {}, Effect::kNothing, {},
       Interrupt{">> Uploading file", uploadUnderway, keys::kCtrlC}},
      {"SIGTERM during an upload", {slowPut}, upload, 128 + SIGTERM, "", {}, Effect::kNothing, {},
       Interrupt{">> Uploading file", uploadUnderway, "", SIGTERM}},
      {"Ctrl-C during a download", {slowGet}, download, 128 + SIGINT, "", {}, Effect::kNothing, {},
       Interrupt{">> Output File", downloadUnderway, keys::kCtrlC, 0, SIGINT}},
      {"SIGTERM during a download", {slowGet}, download, 128 + SIGTERM, "", {}, Effect::kNothing, {},
       Interrupt{">> Output File", downloadUnderway, "", SIGTERM, SIGTERM}},
      {"Ctrl-\\ during a download", {slowGet}, download, 128 + SIGQUIT, "", {}, Effect::kNothing, {},
       Interrupt{">> Output File", downloadUnderway, keys::kCtrlBackslash, 0, SIGQUIT}},
      {"Ctrl-C in a prompt", {}, {"download", remoteUid_}, 1, "Prompt failed ^C", {}, Effect::kNothing, {},
       Interrupt{overwritePrompt, nullptr, keys::kCtrlC, 0, SIGINT}},
      {"SIGTERM in a prompt", {}, {"download", remoteUid_}, 128 + SIGTERM, "", {}, Effect::kNothing, {},
       Interrupt{overwritePrompt, nullptr, "", SIGTERM, SIGTERM}},
  };

  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    if (s.needsSmallDisk && !disk.Mounted()) {
      std::cout << "[ SKIPPED  ] " << s.name << ": mounting a small file system needs root\n";
      continue;
    }
    emu().ClearFaults();
    emu().ClearJournal();
    for (const auto& f : s.faults) emu().AddFault(f);
    std::remove(waitsPath_.c_str());
    auto localBefore = LocalFiles(work_);
    auto remoteBefore = RemoteFiles(emu());

    RunResult r = Run(s);
    EXPECT_EQ(r.status, s.status) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, s.message)) << r.out;
    if (s.status != 0) {
      EXPECT_FALSE(Contains(r.out, ">> Done!")) << r.out;
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Waits(), s.waits);

    // The local files: as before, or the target replaced by the service's bytes.
    auto localExpected = localBefore;
    if (s.effect == Effect::kDownloaded) localExpected["report.bin"] = remote_;
    EXPECT_EQ(LocalFiles(work_), localExpected);

    // The service's files: the old ones untouched; a new one closed only with
    // every byte of the upload.
    auto remoteAfter = RemoteFiles(emu());
    for (const auto& [uid, file] : remoteBefore) {
      EXPECT_TRUE(remoteAfter.count(uid) && remoteAfter[uid] == file) << file.name << " changed or gone";
    }
    size_t uploaded = 0;
    for (const auto& [uid, file] : remoteAfter) {
      if (remoteBefore.count(uid) || file.state != "closed") continue;
      EXPECT_EQ(file.name, "upload.bin");
      EXPECT_TRUE(file.bytes == local_) << "closed with " << file.bytes.size() << " bytes";
      ++uploaded;
    }
    EXPECT_EQ(uploaded, s.effect == Effect::kUploaded ? 1u : 0u);

    EXPECT_EQ(SecretSentElsewhere(emu(), kTestKey), std::vector<std::string>{});
    if (s.alsoCheck) s.alsoCheck();
  }
}

}  // namespace
}  // namespace e2e
