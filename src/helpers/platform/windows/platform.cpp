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
#include <cstring>
#include <ctime>
#include <mutex>

#include "helpers/platform/platform.h"
#include "helpers/platform/platform_cleanup.h"
#include "helpers/platform/windows/console_control.h"
#include "helpers/platform/windows/wide.h"
#include "helpers/terminal/output.h"

namespace helpers {

namespace {

// What a write to a console keeps of standard output or error: a UTF-8
// sequence cut between two writes waits here for its rest.
struct StandardStream {
  std::mutex mu;
  std::string pending;
};
StandardStream standardOut, standardErr;

// The console whose output mode this process changed, and the mode before.
std::mutex outModeMu;
HANDLE outModeConsole = nullptr;
DWORD outModeBefore = 0;

// The handle behind a C stream now: a redirection of its descriptor
// (_dup2) is followed, as a POSIX write to descriptor 1 would be.
HANDLE HandleOf(std::FILE* stream) { return windows::HandleOf(_fileno(stream)); }

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void Prepare() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Bytes as written and read: scripts compare the output, a "\n" must
    // not become "\r\n" on its way into a file or a pipe, and an upload
    // from standard input must get every byte (a Ctrl-Z or "\r\n" too).
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::atexit(RestoreConsoleModes);
  });
}

// The console shows characters, so the UTF-8 text goes to it as UTF-16;
// what cannot be converted yet (a sequence cut short) waits for the next
// write.
bool WriteToConsole(HANDLE console, StandardStream& stream, std::string_view text) {
  std::lock_guard<std::mutex> lock(stream.mu);
  stream.pending.append(text);
  const size_t complete = CompleteUtf8Prefix(stream.pending);
  const std::wstring wide = windows::Widen(std::string_view(stream.pending).substr(0, complete));
  stream.pending.erase(0, complete);
  // In pieces: older consoles refuse very large single writes.
  constexpr size_t kPiece = 8192;
  for (size_t at = 0; at < wide.size();) {
    DWORD written = 0;
    const DWORD want = static_cast<DWORD>(std::min(kPiece, wide.size() - at));
    if (!WriteConsoleW(console, wide.data() + at, want, &written, nullptr) || written == 0) {
      errno = EIO;
      return false;
    }
    at += written;
  }
  return true;
}

}  // namespace

size_t CompleteUtf8Prefix(std::string_view text) {
  // A sequence is at most four bytes: look back over up to three
  // continuation bytes for the byte that starts it.
  size_t back = 0;
  while (back < 3 && back < text.size() && (static_cast<unsigned char>(text[text.size() - 1 - back]) & 0xC0) == 0x80) {
    ++back;
  }
  if (back == text.size()) return text.size();  // nothing but continuation bytes: invalid, pass on
  const auto lead = static_cast<unsigned char>(text[text.size() - 1 - back]);
  const size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (need > back + 1) return text.size() - back - 1;  // the sequence is still missing bytes
  return text.size();
}

bool EnableEscapeSequences(void* handle, unsigned long* previousMode) {
  DWORD mode = 0;
  if (!GetConsoleMode(handle, &mode)) return false;
  *previousMode = mode;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void RestoreConsoleModes() {
  std::lock_guard<std::mutex> lock(outModeMu);
  if (outModeConsole != nullptr) SetConsoleMode(outModeConsole, outModeBefore);
  outModeConsole = nullptr;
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
  for (int i = 0; i < count; ++i) args.push_back(windows::Narrow(wide[i]));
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
  const HANDLE handle = HandleOf(stream);
  if (IsConsole(handle)) return WriteToConsole(handle, *standard, text);
  // Straight to the file or pipe, so the system's reason for a failure is
  // known: the C runtime reports a closed pipe as an invalid argument.
  for (size_t at = 0; at < text.size();) {
    DWORD written = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(text.size() - at, 1 << 30));
    if (!WriteFile(handle, text.data() + at, want, &written, nullptr)) {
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
  const HANDLE out = HandleOf(stdout);
  DWORD before = 0;
  if (!EnableEscapeSequences(out, &before)) return false;
  if (!(before & ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
    std::lock_guard<std::mutex> lock(outModeMu);
    if (outModeConsole == nullptr) {
      outModeConsole = out;
      outModeBefore = before;
    }
  }
  return true;
}

bool StderrIsTerminal() {
  Prepare();
  return IsConsole(HandleOf(stderr));
}

int TerminalWidth() {
  Prepare();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(HandleOf(stdout), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

int TerminalHeight() {
  Prepare();
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(HandleOf(stdout), &info)) return 0;
  return info.srWindow.Bottom - info.srWindow.Top + 1;
}

std::string LastErrorText() { return ErrorText(errno); }

std::string ErrorText(int errorNumber) {
  char buffer[256];
  if (strerror_s(buffer, sizeof buffer, errorNumber) != 0) return "error " + std::to_string(errorNumber);
  return buffer;
}

void EndOnClosedPipe() {
  // As on an interrupt: no temporary file stays, the terminal is given back.
  // Windows has no signal for a closed pipe; the status is that of a
  // failed write.
  RunInterruptCleanup();
  EndProcess(1);
}

void ExitNow(int status) {
  WaitIfInterrupted();
  RunInterruptHooks();  // a transfer in progress writes its record and says how to continue
  RunInterruptCleanup();  // nothing registered for removal outlives the process
  std::fflush(stdout);
  status = ReportStdoutFailure(status);
  std::fflush(stderr);
  EndProcess(static_cast<unsigned>(status));
}

void LogLine(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_s(&local, &now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string line = std::string(stamp) + " " + message;
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fflush(stdout);
  WriteStandardStream(stderr, line);
}

void LogFatal(const std::string& message) {
  LogLine(message);
  ExitNow(1);
}

}  // namespace helpers
