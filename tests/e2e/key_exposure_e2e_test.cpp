// The key in no output: every command of both builds, in both output modes,
// once succeeding and once against a service that fails everything, run
// with a recognisable key. The key (and any key the service hands out on
// the way) must appear in no standard output or error, in no file but the
// configuration file (which stays private, mode 0600), and in no request
// but those to the service's own origin: the emulator serves storage on
// another host name (localhost), so a key sent along to storage shows.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness.h"
#include "zentrova/ztvclient.h"
#include "ztv/command_table.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kKey = "zk7Qm2Rx9Tv4Lp8Wc3Ns6Hd1Jf5Gb0Ya";

// A part of `secret` long enough to tell it (any 8 characters in a row)
// found in `text`, or empty.
std::string PartOf(const std::string& secret, const std::string& text) {
  constexpr size_t kPart = 8;
  for (size_t i = 0; i + kPart <= secret.size(); ++i) {
    if (text.find(secret.substr(i, kPart)) != std::string::npos) return secret.substr(i, kPart);
  }
  return "";
}

class KeyInNoOutput : public EmulatorTest {
 protected:
  KeyInNoOutput() { key_ = kKey; }

  void SetUp() override {
    EmulatorTest::SetUp();
    secrets_ = {kKey};
    tmp_ = work_ + "/tmp";
    fs::create_directories(tmp_);
    emu().Seed(R"({"kind":"space","id":12,"title":"Lab"})");
    emu().Seed(R"({"kind":"member","spaceId":12,"name":"Ann Lee","username":"ann"})");
    emu().Seed(R"({"kind":"workflow","name":"flow"})");
    emu().Seed(R"({"kind":"portal","id":"7","slug":"seven","name":"Seven","linkDelayMs":0})");
    file_ = emu().AddFile("private", 0, "data.txt", "line 1\nline 2\nline 3\n");
    cluster_ = emu().AddDbCluster("db");
    app_ = emu().AddApp("plain");
    auto discussion = Call("POST", "/api/v2/cli/spaces/12/discussions", R"({"title":"t","content":"c"})");
    discussion_ = std::to_string(discussion.value("id", 0));
    auto answer = Call("POST", "/api/v2/cli/discussions/reply",
                       R"({"discussionId":)" + discussion_ + R"(,"replyType":"answer","content":"a"})");
    answer_ = std::to_string(answer.value("id", 0));
    job_ = StartJob();

    WriteFile(work_ + "/up.bin", RandomBytes(200000, 5));
    WriteFile(work_ + "/res.txt", "a resource\n");
    fs::create_directories(work_ + "/asset");
    WriteFile(work_ + "/asset/run.sh", "echo hi\n");
    WriteFile(work_ + "/readme.md", "# Asset\n");
  }

  // A request of the test's own, with the key.
  json Call(const std::string& method, const std::string& path, const std::string& body) {
    auto client = zentrova::NewZTVClient(emu().Server());
    zentrova::TlsSettings tls;
    tls.skipVerify = true;
    client->Curl()->SetTls(tls);
    client->AuthKey = kKey;
    auto reply = client->makeRequest(method, client->BaseURL + path, body);
    EXPECT_TRUE(reply) << method << " " << path << ": " << (reply ? "" : reply.error().message());
    return reply ? json::parse(*reply, nullptr, false) : json();
  }
  std::string StartJob() { return Call("POST", "/api/v2/cli/apps/" + app_ + "/run", "{}").value("jobUid", ""); }

  // The command line of each command word, fresh for each run: what a
  // successful run removes or ends is made anew.
  std::vector<std::string> ArgsOf(const std::string& word) {
    static int serial = 0;
    ++serial;
    if (word == "cat" || word == "describe" || word == "head" || word == "view-link") return {word, file_};
    if (word == "download") return {word, file_, "-overwrite", "true"};
    if (word == "create-discussion") return {word, R"({"title":"T","content":"C"})", "-space-id", "12"};
    if (word == "create-reply") {
      return {word, R"({"discussionId":)" + discussion_ + R"(,"replyType":"answer","content":"more"})"};
    }
    if (word == "edit-discussion") return {word, R"({"discussionId":)" + discussion_ + R"(,"content":"more"})"};
    if (word == "edit-reply") return {word, R"({"answerId":)" + answer_ + R"(,"content":"more"})"};
    if (word == "get-password" || word == "rotate-password") return {word, cluster_};
    if (word == "ls-discussions" || word == "ls-members") return {word, "-space-id", "12"};
    if (word == "mkdir") return {word, "made-" + std::to_string(serial)};
    if (word == "rm") return {word, emu().AddFile("private", 0, "gone-" + std::to_string(serial), "x")};
    if (word == "rmdir") return {word, std::to_string(emu().AddFolder("private", 0, "empty-" + std::to_string(serial)))};
    if (word == "run") return {word, app_};
    if (word == "terminate") return {word, StartJob()};
    if (word == "set-properties") return {word, file_, R"({"k":"v"})"};
    if (word == "set-tags") return {word, file_, "a,b"};
    if (word == "upload-asset") {
      return {word, "-name", "a" + std::to_string(serial) + ".tar.gz", "-root", "asset", "-readme", "readme.md"};
    }
    if (word == "upload-file") return {word, "up.bin"};
    if (word == "upload-resource") return {word, "res.txt", "-portal-id", "7"};
    if (word == "api") return {word, "-route", "files/create_folder", "-json-payload", R"({"name":"via-api"})"};
    return {word};  // get-scope, refresh-key and the listings
  }

  // Every file below the run's folders but the configuration file.
  std::vector<std::string> FilesToSearch() {
    std::vector<std::string> out;
    for (const std::string& root : {home_, work_}) {
      for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && e.path() != ConfigPath()) out.push_back(e.path().string());
      }
    }
    return out;
  }

  struct Run {
    std::string what;
    RunResult result;
  };

  // One run, then every check; a key the service handed out (refresh-key)
  // becomes one more secret.
  void RunAndCheck(const std::string& binary, const std::vector<std::string>& args, bool failing, int wantStatus) {
    std::string what = fs::path(binary).filename().string() + (failing ? " failing:" : ":");
    for (const auto& a : args) what += " " + a;
    SCOPED_TRACE(what);
    // Each run starts from a private configuration with the key; a
    // successful one gives the key with -key too, so the tool saves it.
    WriteConfig(json{{"key", kKey}, {"server", emu().Server()}, {"scope", ""}}.dump());
    chmod(ConfigPath().c_str(), 0600);
    std::vector<std::string> argv = args;
    if (!failing) argv.insert(argv.end(), {"-key", kKey});
    emu().ClearJournal();
    if (failing) {
      for (const char* prefix : {"/api/", "/storage/"}) {
        zemu::FaultRule broken;
        broken.pathPrefix = prefix;
        broken.status = 500;
        broken.times = -1;
        emu().AddFault(broken);
      }
    }
    std::map<std::string, std::string> env = BaseEnv();
    env["TMPDIR"] = tmp_;
    if (args[0] == "get-scope") env["QX_JOB_ID"] = job_;  // a run inside that job
    env["ZTV_TEST_RETRY_WAITS"] = home_ + "/retry-waits";
    RunOptions options;
    options.cwd = work_;
    RunResult r = RunProgram(binary, argv, env, options);
    emu().ClearFaults();
    EXPECT_EQ(r.status, wantStatus) << r.out << r.err;
    ++runs_;

    struct stat st {};
    ASSERT_EQ(stat(ConfigPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const json config = json::parse(ReadFile(ConfigPath()), nullptr, false);
    if (config.is_object() && config.value("key", "") != kKey) secrets_.insert(config.value("key", ""));

    auto journal = emu().Journal();
    for (const auto& j : journal) {
      auto host = j.headers.find("host");
      if (host != j.headers.end() && host->second != emu().Server()) ++elsewhere_;
    }
    for (const std::string& secret : secrets_) {
      EXPECT_EQ(PartOf(secret, r.out), "") << "in standard output:\n" << r.out;
      EXPECT_EQ(PartOf(secret, r.err), "") << "in standard error:\n" << r.err;
      for (const std::string& path : FilesToSearch()) {
        EXPECT_EQ(PartOf(secret, ReadFile(path)), "") << "in " << path;
      }
      EXPECT_EQ(SecretSentElsewhere(emu(), secret), std::vector<std::string>{});
    }
  }

  // Every command word of the table, in both output modes, succeeding and failing.
  void RunEveryCommand(const std::string& binary, bool jobsBuild) {
    for (const ztv::CommandRow& row : ztv::CommandTable()) {
      const std::string word(row.word);
      const bool exists = row.branch != nullptr && (jobsBuild || !row.jobsOnly);
      for (bool jsonMode : {false, true}) {
        for (bool failing : {false, true}) {
          std::vector<std::string> args = ArgsOf(word);
          if (jsonMode) args.push_back("-json");
          RunAndCheck(binary, args, failing, exists && !failing ? 0 : 1);
        }
      }
    }
  }

  std::set<std::string> secrets_;
  std::string tmp_;
  std::string file_, cluster_, app_, discussion_, answer_, job_;
  int runs_ = 0;
  int elsewhere_ = 0;  // requests to another origin than the service's (storage)
};

TEST_F(KeyInNoOutput, EveryCommandOfTheStandardBuild) {
  RunEveryCommand(ZTV_BINARY, false);
  EXPECT_EQ(runs_, 32 * 2 * 2);
  EXPECT_GT(elsewhere_, 0) << "storage on its own origin was never asked";
}

TEST_F(KeyInNoOutput, EveryCommandOfTheBuildWithJobExecution) {
  RunEveryCommand(ZTV_JOBS_BINARY, true);
  EXPECT_EQ(runs_, 32 * 2 * 2);
  EXPECT_GT(elsewhere_, 0) << "storage on its own origin was never asked";
  EXPECT_GT(secrets_.size(), 1u) << "refresh-key handed out no key";
}

// A proxy setting that cannot work fails at once, before any request and
// without a retry, and its password shows in no output, whatever in it
// keeps libcurl from reading it.
TEST_F(KeyInNoOutput, ProxySettingsThatCannotWorkKeepTheirPassword) {
  const std::string port = std::to_string(ClosedPort());
  const std::string settings[] = {
      "http://user:Pa#Secret-71@127.0.0.1:" + port,   // "#" ends the address early
      "http://user:Pa?Secret-72@127.0.0.1:" + port,   // so does "?"
      "http://user:Pa@Secret-73@127.0.0.1:" + port,   // an "@" of its own
      "http://user:Pa Secret-74@127.0.0.1:" + port,   // a space
      "http://user:PaSecret-75@127.0.0.1:99999",      // no such port
      "http://user:PaSecret-76@[::1:" + port,         // the bracket not closed
      "ftp://user:PaSecret-77@127.0.0.1:" + port,     // a scheme no proxy speaks
  };
  for (const std::string& setting : settings) {
    const size_t start = setting.find("user:") + 5;
    const std::string password = setting.substr(start, setting.rfind('@') - start);
    for (bool jsonMode : {false, true}) {
      SCOPED_TRACE(setting + (jsonMode ? " -json" : ""));
      emu().ClearJournal();
      std::vector<std::string> args{"ls"};
      if (jsonMode) args.push_back("-json");
      RunOptions options;
      options.env["HTTPS_PROXY"] = setting;
      options.env["ZTV_TEST_RETRY_WAITS"] = home_ + "/proxy-waits";
      RunResult r = Ztv(args, options);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(Contains(r.out, "giving up after 1 attempt(s)")) << r.out;
      EXPECT_TRUE(Contains(r.out, "cannot use proxy: ")) << r.out;
      EXPECT_EQ(PartOf(password, r.out + r.err), "") << r.out << r.err;
      EXPECT_EQ(PartOf(kKey, r.out + r.err), "") << r.out << r.err;
      EXPECT_EQ(ReadFile(home_ + "/proxy-waits"), "");
      EXPECT_TRUE(emu().Journal().empty());
    }
  }
}

// An upload cut short leaves its record in the state folder for the next
// run: the record, searched like every other file, holds no key either.
TEST_F(KeyInNoOutput, TheRecordOfAnInterruptedUpload) {
  WriteFile(work_ + "/two.bin", RandomBytes(16 * MiB + 1, 9));
  zemu::FaultRule refused;
  refused.method = "PUT";
  refused.pathPrefix = "/storage/upload/";
  refused.status = 403;
  refused.times = -1;
  for (bool jsonMode : {false, true}) {
    emu().AddFault(refused);
    std::vector<std::string> args{"upload-file", "two.bin"};
    if (jsonMode) args.push_back("-json");
    RunAndCheck(ZTV_BINARY, args, false, 1);
  }
  size_t records = 0;
  for (const auto& e : fs::directory_iterator(home_ + "/.local/state/ztv/uploads")) {
    records += e.is_regular_file() && e.path().extension() == ".json";  // not the lock file beside it
  }
  EXPECT_EQ(records, 1u) << "the record of the open file, which the second run went on with";
}

// A configuration file that cannot be read fails every command alike, before
// any request: its message names the fault and its place, never the text
// around it, so the key stored there does not come out.
TEST_F(KeyInNoOutput, BrokenConfigurationIsReportedWithoutTheKey) {
  const std::string key = kKey;
  const std::string server = emu().Server();
  const std::string broken[] = {
      "{\"key\":\"" + key,                                                    // cut in the key
      "{\"key\":\"" + key + "\x01\"}",                                        // a control character in it
      "{\"key\":" + key + "}",                                                 // not quoted
      "{\"key\":\"" + key + "\",\"server\":\"" + server + "\"}" + key,          // text after the object
      "[\"" + key + "\"]",                                                     // not an object
      "{\"key\":[\"" + key + "\"]}",                                           // not a text
  };
  for (const std::string& binary : {std::string(ZTV_BINARY), std::string(ZTV_JOBS_BINARY)}) {
    for (const std::string& text : broken) {
      for (bool jsonMode : {false, true}) {
        SCOPED_TRACE(text + (jsonMode ? " -json" : ""));
        WriteFile(ConfigPath(), text);
        chmod(ConfigPath().c_str(), 0600);
        emu().ClearJournal();
        std::vector<std::string> args{"ls"};
        if (jsonMode) args.push_back("-json");
        RunOptions options;
        options.cwd = work_;
        RunResult r = RunProgram(binary, args, BaseEnv(), options);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(r.out.starts_with(jsonMode ? "{\"error\":\"" : "Error: ")) << r.out;
        EXPECT_EQ(PartOf(key, r.out), "") << r.out;
        EXPECT_EQ(PartOf(key, r.err), "") << r.err;
        EXPECT_EQ(ReadFile(ConfigPath()), text);
        EXPECT_TRUE(emu().Journal().empty());
      }
    }
  }
}

}  // namespace
}  // namespace e2e
