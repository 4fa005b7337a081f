// The trust store every user has: with neither SSL_CERT_FILE nor
// SSL_CERT_DIR set, ztv trusts the system's bundle of roots. The run sees a
// private copy of that bundle with the emulator's certificate added, bound
// over the system's file in a mount namespace of its own (root only), so the
// machine's store is never changed.

#include <curl/curl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The bundle libcurl reads when told nothing else.
std::string DefaultBundle() {
  std::string path;
  if (CURL* probe = curl_easy_init()) {
    char* value = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &value) == CURLE_OK && value) path = value;
    curl_easy_cleanup(probe);
  }
  return path;
}

class TrustStoreE2E : public EmulatorTest {
 protected:
  // Runs `ztv ls` without SSL_CERT_FILE or SSL_CERT_DIR; with `bundle`, that
  // file stands in place of the system's bundle for the run alone.
  RunResult ListWithSystemStore(const std::string& system, const std::string& bundle) {
    std::vector<std::string> args{"--mount", "--propagation", "private", "--", "/bin/sh", "-c"};
    args.push_back(bundle.empty() ? "exec \"$@\"" : "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"");
    args.push_back(bundle.empty() ? "sh" : bundle);
    if (!bundle.empty()) args.push_back(system);
    args.insert(args.end(), {ZTV_BINARY, "ls"});
    RunOptions options;
    options.cwd = work_;
    options.unsetEnv = {"SSL_CERT_FILE", "SSL_CERT_DIR"};
    return RunProgram("/usr/bin/unshare", args, BaseEnv(), options);
  }
};

TEST_F(TrustStoreE2E, TheSystemBundleIsTrustedWhenNoVariableNamesAnother) {
  const std::string system = DefaultBundle();
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0 || system.empty() || !fs::is_regular_file(system)) {
    GTEST_SKIP() << "a private system bundle needs root, unshare and a default bundle file (\"" << system << "\")";
  }
  emu().AddFile("private", 0, "trusted.txt", "x");
  const std::string bundle = home_ + "/system-bundle.pem";
  WriteFile(bundle, ReadFile(system) + "\n" + ReadFile(emu().CertPath()));

  auto trusted = ListWithSystemStore(system, bundle);
  if (Contains(trusted.err, "unshare") || Contains(trusted.err, "mount")) {
    GTEST_SKIP() << "no mount namespace here: " << trusted.err;
  }
  EXPECT_EQ(trusted.status, 0) << trusted.out << trusted.err;
  EXPECT_TRUE(Contains(trusted.out, "trusted.txt")) << trusted.out;

  // The system's bundle as it is does not hold the emulator's certificate.
  auto untrusted = ListWithSystemStore(system, "");
  EXPECT_EQ(untrusted.status, 1) << untrusted.out << untrusted.err;
  EXPECT_TRUE(Contains(untrusted.out, "SSL certificate problem: ")) << untrusted.out;
  EXPECT_EQ(ReadFile(system).find(ReadFile(emu().CertPath())), std::string::npos) << "the system's store changed";
}

}  // namespace
}  // namespace e2e
