// ztv-emulator: serves the emulated Zentrova API until SIGINT or SIGTERM.

#include <signal.h>

#include <cstdio>
#include <span>
#include <string>

#include "emu_usage.h"
#include "emulator.h"

// Runs one emulator for the life of the process: the command line is parsed, the stop signals are
// blocked, the server starts, and this thread then sleeps in sigwait until one of them arrives.
// The exit status is 2 for a bad command line, 1 when Start gives a reason, and 0 after help or a
// stop.
int main(int argc, char** argv) {
  auto commandLine = zemu::ParseCommandLine(std::span<char* const>(argv + 1, argc > 0 ? argc - 1 : 0));
  if (!commandLine) {
    std::fprintf(stderr, "ztv-emulator: %s\n", commandLine.error().message.c_str());
    if (commandLine.error().showUsage) std::fputs(zemu::UsageText().c_str(), stderr);
    return 2;
  }
  if (commandLine->help) {
    std::fputs(zemu::UsageText().c_str(), stdout);
    return 0;
  }
  const zemu::EmulatorOptions& options = commandLine->options;
  const std::string& latestVersion = commandLine->latestVersion;

  // The signals are taken by sigwait below; every thread inherits this mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Without this, writing to a connection the client has closed could kill the process.
  signal(SIGPIPE, SIG_IGN);

  zemu::Emulator emulator(options);
  std::string err = emulator.Start();
  if (!err.empty()) {
    std::fprintf(stderr, "ztv-emulator: %s\n", err.c_str());
    return 1;
  }
  if (!latestVersion.empty()) emulator.SetLatestVersion(latestVersion);
  std::printf("ztv-emulator listening on %s cert %s\n", emulator.Server().c_str(), emulator.CertPath().c_str());
  // Stdout to a pipe is block buffered, so a parent waiting for this line would otherwise wait on.
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stopSignals, &sig);
  emulator.Stop();
  return 0;
}
