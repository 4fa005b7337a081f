/*
 * Prepares a folder, certificate and key file for network tests, then puts one route to the
 * service through a round of transfers. The constructor has to succeed first, since emulators and
 * ztv runs use the files it writes; a missing folder, a certificate error or an emulator that does
 * not start is left as text in the group's problem field. The suite sends its commands through the
 * given server and checks the results against local files, the emulator's own records and one run
 * made straight to it.
 */
#include "transfer_suite.h"

#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "emu_cert.h"

namespace e2e::netparts {

namespace fs = std::filesystem;

Group::Group(const std::string& prefix) : dir(MakeTempDir(prefix)) {
  if (dir.empty()) {
    problem = "no temporary folder";
    return;
  }
  // Worker processes of a server started by root run as another user: they
  // must reach the files the server makes in here.
  chmod(dir.c_str(), 0755);
  home = dir + "/home";
  fs::create_directories(home);
  emuCert = dir + "/emulator-cert.pem";
  emuKey = dir + "/emulator-key.pem";
  // The certificate is self-signed, so it serves as its own trust root for the runs.
  trusted = emuCert;
  problem = zemu::GenerateSelfSignedCert(emuCert, emuKey);
  WriteFile(home + "/.ztv_config", std::string("{\"key\":\"") + kTestKey + "\",\"server\":\"\",\"scope\":\"\"}");
}

Group::~Group() {
  // The emulators keep their data below dir, so they are stopped before the tree is removed.
  for (auto& emu : emulators) emu->Stop();
  emulators.clear();
  RemoveTree(dir);
}

zemu::Emulator* Group::StartEmulator(const std::string& storageUrl, const std::string& storageHost) {
  zemu::EmulatorOptions options;
  // Only started emulators are counted: the first gets emulator-0, and after a failed start the
  // next try uses the same number again.
  options.dataDir = dir + "/emulator-" + std::to_string(emulators.size());
  options.key = kTestKey;
  options.certFile = emuCert;
  options.certKeyFile = emuKey;
  options.storageUrl = storageUrl;
  options.storageHost = storageHost;
  auto emu = std::make_unique<zemu::Emulator>(options);
  if (std::string err = emu->Start(); !err.empty()) {
    problem = "the emulator did not start: " + err;
    return nullptr;
  }
  emulators.push_back(std::move(emu));
  return emulators.back().get();
}

RunResult Group::Ztv(const std::string& server, std::vector<std::string> args,
                     const std::map<std::string, std::string>& env, const std::string& cwd) const {
  args.insert(args.end(), {"-server", server});
  RunOptions options;
  options.env = env;
  options.cwd = cwd;
  return RunProgram(ZTV_BINARY, args, {{"HOME", home}, {"SSL_CERT_FILE", trusted}}, options);
}

namespace {

// The files of a folder, by path below it, with their bytes.
std::map<std::string, std::string> Files(const std::string& root) {
  // Only regular files enter the map, so empty folders do not count in a comparison. An iteration
  // error ends the walk with what was found so far; a missing root gives an empty map.
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file()) out[fs::relative(it->path(), root).string()] = ReadFile(it->path().string());
  }
  return out;
}

}  // namespace

void TransferSuite(const Group& group, zemu::Emulator& emu, const std::string& server, const std::string& direct,
                   const std::map<std::string, std::string>& env, const std::string& label) {
  SCOPED_TRACE(label);
  // Counts across all groups in the process; being atomic, it gives suites on parallel threads
  // different work folders.
  static std::atomic<int> runs{0};
  const std::string work = group.dir + "/run-" + std::to_string(runs++);
  fs::create_directories(work + "/tree/sub/deeper");
  static const std::string big = RandomBytes(50 * MiB, 7);
  WriteFile(work + "/big.bin", big);
  WriteFile(work + "/tree/a.txt", "the first file\n");
  WriteFile(work + "/tree/sub/b.bin", RandomBytes(300 * 1024, 8));
  WriteFile(work + "/tree/sub/deeper/c.json", R"({"compressible":")" + std::string(20000, 'z') + "\"}\n");
  // Every run's folder has the same name, so the commands address it by id.
  const std::string folder = std::to_string(emu.AddFolder("private", 0, "run"));
  auto ztv = [&](std::vector<std::string> args) { return group.Ztv(server, std::move(args), env, work); };
  auto expectOk = [](const RunResult& r, const char* what) {
    EXPECT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
  };

  // 16777216 bytes are 16 MiB, so 50 MiB makes three full chunks and a last one of 2 MiB.
  expectOk(ztv({"upload-file", "big.bin", "-folder-id", folder, "-chunksize", "16777216", "-threads", "8"}),
           "upload of 50 MiB");
  expectOk(ztv({"upload-file", "tree/", "-folder-id", folder}), "folder upload");
  auto listed = ztv({"ls", "-folder-id", folder});
  expectOk(listed, "ls");
  EXPECT_TRUE(Contains(listed.out, "big.bin") && Contains(listed.out, "tree")) << listed.out;
  auto json = ztv({"ls", "-json", "-folder-id", folder});
  expectOk(json, "ls -json");
  // Gets an empty environment, so the settings in env that steer the tested route do not affect
  // the reference.
  auto straight = group.Ztv(direct, {"ls", "-json", "-folder-id", folder}, {}, work);
  EXPECT_EQ(json.out, straight.out) << "ls -json differs from the run straight to the emulator";

  std::string treeId, firstUid;
  for (const auto& n : emu.Children("private", std::stoll(folder))) {
    if (n.name == "tree") treeId = std::to_string(n.id);
  }
  // Has to end the suite here: std::stoll below throws on an empty string.
  ASSERT_FALSE(treeId.empty()) << "the folder did not arrive";
  for (const auto& n : emu.Children("private", std::stoll(treeId))) {
    if (n.name == "a.txt") firstUid = n.uid;
  }
  fs::create_directories(work + "/one");
  expectOk(ztv({"download", "big.bin", "-folder-id", folder, "-output", "one/"}), "download");
  // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both 50 MiB strings on a mismatch.
  EXPECT_TRUE(ReadFile(work + "/one/big.bin") == big) << "the downloaded bytes differ";
  fs::create_directories(work + "/all");
  expectOk(ztv({"download", "-folder-id", treeId, "-recursive", "-output", "all/"}), "recursive download");
  EXPECT_EQ(Files(work + "/all"), Files(work + "/tree"));
  auto shown = ztv({"cat", firstUid});
  expectOk(shown, "cat");
  EXPECT_EQ(shown.out, "the first file\n");
  // The id goes in without quotes, as a JSON number: folder 12 ends the payload with
  // "parent_folder_id":12}.
  auto called = ztv({"api", "-route", "files/create_folder", "-json-payload", R"({"name":"by-api","parent_folder_id":)" + folder + "}"});
  expectOk(called, "api");
  EXPECT_TRUE(Contains(called.out, "\"success\"")) << called.out;
}

}  // namespace e2e::netparts
