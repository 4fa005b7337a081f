#pragma once
// What the network-part tests share: a temporary folder with certificates
// and a home for ztv, emulators started in it, and the transfer suite each
// path between ztv and the service is put through.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emulator.h"
#include "harness.h"

namespace e2e::netparts {

// One test group's folder, certificates and ztv home.
struct Group {
  std::string dir;          // removed with the group
  std::string home;         // HOME of the runs; its configuration holds the key
  std::string emuCert, emuKey;  // the emulators' certificate
  std::string trusted;      // SSL_CERT_FILE of the runs
  std::string problem;      // why the group could not be set up
  std::vector<std::unique_ptr<zemu::Emulator>> emulators;

  explicit Group(const std::string& prefix);
  ~Group();
  // An emulator of its own data folder whose storage addresses start with
  // `storageUrl` (empty: the emulator's own port on `storageHost`); nullptr
  // with `problem` set when it does not start.
  zemu::Emulator* StartEmulator(const std::string& storageUrl = "", const std::string& storageHost = "localhost");
  // Runs build/ztv against `server` ("-server"), with the group's home and
  // trust and `env` on top.
  RunResult Ztv(const std::string& server, std::vector<std::string> args, const std::map<std::string, std::string>& env,
                const std::string& cwd) const;
};

// The transfer suite: in a folder of its own on the service, a 50 MiB file
// uploaded in 16 MiB chunks with 8 threads, a folder of a few nested files,
// `ls`, `ls -json` (the same bytes as a run straight to the emulator at
// `direct`), a single and a recursive download, `cat` and `api`, every byte
// compared. Failures are reported as test failures naming `label`.
void TransferSuite(const Group& group, zemu::Emulator& emu, const std::string& server, const std::string& direct,
                   const std::map<std::string, std::string>& env, const std::string& label);

}  // namespace e2e::netparts
