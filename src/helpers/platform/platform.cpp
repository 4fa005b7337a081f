// POSIX implementation of the platform layer.
#include "helpers/platform/platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "helpers/platform/platform_cleanup.h"
#include "helpers/platform/platform_files.h"
#include "helpers/platform/platform_handles.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"

namespace helpers {

void MarkNotDumpable() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

void PrepareConsole() {}

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv, argv + argc}; }

bool WriteStandardStream(std::FILE* stream, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  const bool flushed = std::fflush(stream) == 0;
  return written && flushed;
}

bool StdinIsCharDevice() {
  struct stat st {};
  if (fstat(0, &st) != 0) return true;  // no usable input: not a data source
  return S_ISCHR(st.st_mode);
}

bool StdoutIsTerminal() { return isatty(1) == 1; }

bool StderrIsTerminal() { return isatty(2) == 1; }

int TerminalWidth() {
  struct winsize ws {};
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

int TerminalHeight() {
  struct winsize ws {};
  if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  return 0;
}

std::string LastErrorText() { return ErrorText(errno); }

std::string ErrorText(int errorNumber) {
  char buffer[256];
  // The GNU form returns the text, which need not be in the buffer.
  return strerror_r(errorNumber, buffer, sizeof buffer);
}

void EndOnClosedPipe() {
  // As on an interrupt: no temporary file stays, the terminal is given back.
  RunInterruptCleanup();
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
  std::raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);  // not reached while the signal ends the process
}

void ExitNow(int status) {
  WaitIfInterrupted();
  RunInterruptHooks();  // a transfer in progress writes its record and says how to continue
  RunInterruptCleanup();  // nothing registered for removal outlives the process
  std::fflush(stdout);
  status = ReportStdoutFailure(status);
  std::fflush(stderr);
  std::_Exit(status);
}

void LogLine(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string line = std::string(stamp) + " " + message;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fflush(stdout);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void LogFatal(const std::string& message) {
  LogLine(message);
  ExitNow(1);
}

}  // namespace helpers
