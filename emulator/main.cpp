// ztv-emulator: serves the emulated Zentrova API until SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emu_usage.h"
#include "emulator.h"

namespace {

void Usage(std::FILE* out) { std::fputs(zemu::UsageText().c_str(), out); }

// Accepts only text that strtol consumes whole, so "" and "12x" fail. The bounds are checked while
// the value is still a long, because the cast to int could otherwise change it. On failure `out`
// keeps its old value.
bool ParseNumber(const char* text, int& out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < -2147483647L || value > 2147483647L) return false;
  out = static_cast<int>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  zemu::EmulatorOptions options;
  std::string latestVersion;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      return 0;
    }
    std::string value;
    size_t eq = arg.find('=');
    // "--port=8080" is split at the first "=", so a value may itself contain "=". Otherwise the
    // next argument is taken as the value even when it starts with "--": "--data --key" sets the
    // data folder to "--key".
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      std::fprintf(stderr, "ztv-emulator: option %s needs a value\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
    bool ok = true;
    // 70000 parses as an int but fails the range check, which ends the program with status 2
    // before the port is used.
    if (arg == "--port") ok = ParseNumber(value.c_str(), options.port) && options.port >= 0 && options.port <= 65535;
    else if (arg == "--data") options.dataDir = value;
    else if (arg == "--key") options.key = value;
    else if (arg == "--cert") options.certFile = value;
    else if (arg == "--cert-key") options.certKeyFile = value;
    else if (arg == "--listen") options.listenAddress = value;
    else if (arg == "--storage-host") options.storageHost = value;
    else if (arg == "--storage-url") options.storageUrl = value;
    else if (arg == "--threads") ok = ParseNumber(value.c_str(), options.threads) && options.threads > 0;
    else if (arg == "--url-ttl") ok = ParseNumber(value.c_str(), options.signedUrlTtlSeconds);
    else if (arg == "--latest-version") latestVersion = value;
    else {
      std::fprintf(stderr, "ztv-emulator: unknown option %s\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "ztv-emulator: invalid value for %s: %s\n", arg.c_str(), value.c_str());
      return 2;
    }
  }
  if (options.dataDir.empty() || options.key.empty()) {
    std::fputs("ztv-emulator: --data and --key are required\n", stderr);
    Usage(stderr);
    return 2;
  }

  // The signals are taken by sigwait below; every thread inherits this mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Must come before Start() creates its threads. A signal that arrives during startup stays
  // pending until sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the client has closed then fails with EPIPE instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  zemu::Emulator emulator(options);
  std::string err = emulator.Start();
  if (!err.empty()) {
    std::fprintf(stderr, "ztv-emulator: %s\n", err.c_str());
    return 1;
  }
  // Set before the line below is printed, so a script waiting for that line finds the version in
  // place.
  if (!latestVersion.empty()) emulator.SetLatestVersion(latestVersion);
  std::printf("ztv-emulator listening on %s cert %s\n", emulator.Server().c_str(), emulator.CertPath().c_str());
  // Piped output is fully buffered; without the flush the line would sit unseen while sigwait
  // blocks.
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stopSignals, &sig);
  emulator.Stop();
  return 0;
}
