#pragma once
// End-to-end test support: run the ztv binary as a user would, against an
// in-process emulator, in a throw-away home directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator.h"

namespace e2e {

struct RunResult {
  int status = -1;  // exit status; 128+N when killed by signal N
  std::string out;
  std::string err;
  long maxRssKiB = 0;  // the most memory the program had resident at once
  // With RunOptions::sampleResources: the most threads and open descriptors
  // seen in /proc while the program ran (sampled every few milliseconds).
  int peakThreads = 0;
  int peakDescriptors = 0;
};

struct RunOptions {
  std::map<std::string, std::string> env;  // set on top of the fixture's environment
  std::vector<std::string> unsetEnv;       // removed from it
  std::optional<std::string> stdinData;    // piped to the program; nullopt: /dev/null
  std::string cwd;                         // empty: the fixture's work directory
  std::string stdoutPath;                  // when set, standard output goes to this file, not to `out`
  int timeoutSeconds = 120;
  size_t addressSpaceLimit = 0;            // bytes of address space allowed (RLIMIT_AS); 0: no limit
  size_t stackLimit = 0;                   // bytes of stack allowed (RLIMIT_STACK); 0: as this process has
  bool sampleResources = false;
  bool sigpipeIgnored = false;             // the program starts with SIGPIPE ignored, not at its default
  // When set, receives the program's process ID once it is started (a test
  // that signals it at a moment the emulator's journal or a rule shows).
  std::shared_ptr<std::atomic<int>> pid;
};

// Waits until the process `pid` (a child of this process, not yet reaped)
// has ended.
void WaitUntilEnded(int pid);

// `env` with what a child program keeps from this process: PATH, and the
// sanitizer settings of a checked build, so that a finding in the child is
// reported as the test run asked.
std::map<std::string, std::string> ChildEnvironment(std::map<std::string, std::string> env);

// Runs `binary` with `args` (argv[0] is the binary path) in a clean
// environment built from `env` (see ChildEnvironment), in a session of its
// own: it has no controlling terminal, as under a scheduler.
RunResult RunProgram(const std::string& binary, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env, const RunOptions& options);

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline constexpr size_t MiB = 1 << 20;

// A build with AddressSanitizer or ThreadSanitizer. Its shadow memory counts
// in a program's resident memory and needs far more address space than a
// limit meant for the program itself, so such bounds are not measured there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

std::string MakeTempDir(const std::string& prefix);
void RemoveTree(const std::string& path);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// The names in the folder `dir` (not below it), sorted.
inline std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}
// Deterministic pseudo-random bytes.
std::string RandomBytes(size_t size, unsigned seed = 1);
// A port on the loopback that nobody listens on: bound, then released.
int ClosedPort();

constexpr const char* kTestKey = "test-key";

// The requests of the emulator's journal that carry `secret` (in the
// target, a header or the body) to any other host than the emulator's API
// origin (storage, say), one line each.
std::vector<std::string> SecretSentElsewhere(const zemu::Emulator& emu, const std::string& secret);

// Starts an emulator (key `key_`, "test-key" unless a derived fixture's
// constructor sets another) and makes a home directory whose .ztv_config
// points ztv at it; SSL_CERT_FILE trusts its certificate.
class EmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Changes the emulator's options before it starts (its pace, its clock).
  virtual void ConfigureEmulator(zemu::EmulatorOptions&) {}

  zemu::Emulator& emu() { return *emulator_; }
  // Runs build/ztv with HOME, SSL_CERT_FILE and the work directory set.
  RunResult Ztv(const std::vector<std::string>& args, RunOptions options = {});
  // The journaled requests of a method whose path starts with `pathPrefix`.
  std::vector<zemu::JournalEntry> Requests(const std::string& method, const std::string& pathPrefix);
  // Replaces the configuration file's text.
  void WriteConfig(const std::string& json);
  std::string ConfigPath() const { return home_ + "/.ztv_config"; }
  // The environment Ztv() runs with.
  std::map<std::string, std::string> BaseEnv() const;
  // "METHOD target" of every journaled request, in order (the target as sent,
  // so a bare "?" shows).
  std::vector<std::string> Targets();
  // The next request of `method` whose path starts with `pathPrefix` is
  // answered exactly `body` with `status`: a reply the service would not give.
  void ReplyOnce(const std::string& method, const std::string& pathPrefix, const std::string& body,
                 int status = 200);

  std::string key_ = kTestKey;  // the key the emulator accepts and the configuration holds
  std::string home_;  // HOME of the runs
  std::string work_;  // their working directory
  std::string data_;  // the emulator's data folder
  std::unique_ptr<zemu::Emulator> emulator_;
};

}  // namespace e2e
