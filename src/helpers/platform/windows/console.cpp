// Windows: the standard streams and the console, the program's arguments
// and the ways the process ends.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "helpers/platform/platform.h"
#include "helpers/platform/platform_cleanup.h"
#include "helpers/platform/windows/console_control.h"
#include "helpers/platform/windows/wide_text.h"
#include "helpers/terminal/output.h"

namespace helpers {

namespace {

// Standard output or error as this process found it.
struct StandardStream {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool console = false;
  // A UTF-8 sequence cut between two writes waits here for its rest.
  std::mutex mu;
  std::string pending;
};
StandardStream standardOut, standardErr;

// Standard output's console mode before escape sequences were turned on.
std::atomic<bool> outModeChanged{false};
DWORD outModeBefore = 0;

void Prepare() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Bytes as written: scripts compare the output, and a "\n" must not
    // become "\r\n" on its way into a file or a pipe.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    DWORD mode = 0;
    standardOut.handle = GetStdHandle(STD_OUTPUT_HANDLE);
    standardOut.console = GetConsoleMode(standardOut.handle, &mode) != 0;
    standardErr.handle = GetStdHandle(STD_ERROR_HANDLE);
    standardErr.console = GetConsoleMode(standardErr.handle, &mode) != 0;
    std::atexit(RestoreConsoleModes);
  });
}

// The console shows characters, so the UTF-8 text goes to it as UTF-16;
// what cannot be converted yet (a sequence cut short) waits for the next
// write.
bool WriteToConsole(StandardStream& stream, std::string_view text) {
  std::lock_guard<std::mutex> lock(stream.mu);
  stream.pending.append(text);
  const size_t complete = CompleteUtf8Prefix(stream.pending);
  const std::wstring wide = WideFromUtf8(std::string_view(stream.pending).substr(0, complete));
  stream.pending.erase(0, complete);
  // In pieces: older consoles refuse very large single writes.
  constexpr size_t kPiece = 8192;
  for (size_t at = 0; at < wide.size();) {
    DWORD written = 0;
    const DWORD want = static_cast<DWORD>(std::min(kPiece, wide.size() - at));
    if (!WriteConsoleW(stream.handle, wide.data() + at, want, &written, nullptr) || written == 0) {
      errno = EIO;
      return false;
    }
    at += written;
  }
  return true;
}

}  // namespace

bool EnableEscapeSequences(void* handle, unsigned long* previousMode) {
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) return false;
  *previousMode = mode;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void RestoreConsoleModes() {
  if (outModeChanged.exchange(false)) SetConsoleMode(standardOut.handle, outModeBefore);
}

void EndProcess(unsigned status) {
  RestoreConsoleModes();
  TerminateProcess(GetCurrentProcess(), status);
  ExitProcess(status);  // not reached: the termination ends this thread too
}

void MarkNotDumpable() {
  // Nothing to do: Windows writes no core files, and only the user's own
  // processes (and administrators) may read this one's memory.
}

void PrepareConsole() {
  Prepare();
  InstallConsoleControlHandler();
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // The narrow arguments are in the ANSI code page, which cannot hold every
  // name; the wide command line holds them all.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(Utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

bool WriteStandardStream(std::FILE* stream, std::string_view text) {
  Prepare();
  StandardStream* standard = stream == stdout ? &standardOut : stream == stderr ? &standardErr : nullptr;
  if (standard == nullptr) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    const bool flushed = std::fflush(stream) == 0;
    return written && flushed;
  }
  std::fflush(stream);  // anything written past this function goes first
  if (standard->console) return WriteToConsole(*standard, text);
  // Straight to the file or pipe, so the system's reason for a failure is
  // known: the C runtime reports a closed pipe as an invalid argument.
  for (size_t at = 0; at < text.size();) {
    DWORD written = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(text.size() - at, 1 << 30));
    if (!WriteFile(standard->handle, text.data() + at, want, &written, nullptr)) {
      const DWORD why = GetLastError();
      // A pipe whose reader went away, as a POSIX system reports it.
      const bool closedPipe = why == ERROR_NO_DATA || why == ERROR_BROKEN_PIPE || why == ERROR_PIPE_NOT_CONNECTED;
      errno = closedPipe ? EPIPE : why == ERROR_DISK_FULL || why == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
      return false;
    }
    at += written;
  }
  return true;
}

bool StdinIsCharDevice() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE) return true;  // no usable input: not a data source
  const DWORD type = GetFileType(in);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_UNKNOWN;
}

bool StdoutIsTerminal() {
  // A console that cannot interpret escape sequences (before Windows 10)
  // gets the plain forms of the progress lines, as a file does.
  Prepare();
  static const bool terminal = [] {
    if (!standardOut.console) return false;
    DWORD before = 0;
    if (!EnableEscapeSequences(standardOut.handle, &before)) return false;
    if (!(before & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      outModeBefore = before;
      outModeChanged = true;
    }
    return true;
  }();
  return terminal;
}

int TerminalWidth() {
  Prepare();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!standardOut.console || !GetConsoleScreenBufferInfo(standardOut.handle, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

int TerminalHeight() {
  Prepare();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!standardOut.console || !GetConsoleScreenBufferInfo(standardOut.handle, &info)) return 0;
  return info.srWindow.Bottom - info.srWindow.Top + 1;
}

void EndOnClosedPipe() {
  // As on an interrupt: no temporary file stays, the terminal is given back.
  // Windows has no signal for a closed pipe; the status is that of a
  // failed write.
  RunInterruptCleanup();
  EndProcess(1);
}

void ExitNow(int status) {
  RunInterruptCleanup();  // nothing registered for removal outlives the process
  std::fflush(stdout);
  status = ReportStdoutFailure(status);
  std::fflush(stderr);
  EndProcess(static_cast<unsigned>(status));
}

void LogFatal(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string line = std::string(stamp) + " " + message;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fflush(stdout);
  WriteStandardStream(stderr, line);
  ExitNow(1);
}

}  // namespace helpers
