#pragma once
// The one place that knows the operating system: home directory, terminal,
// file modes and the path separator. Everything else calls these.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/error.h"

namespace helpers {

// Keeps the process's memory, which holds the key, out of core files and
// away from other processes of the same user (no core dump, no tracing).
void MarkNotDumpable();

// Readies the process's console before anything runs: on Windows standard
// output and error carry bytes unchanged (no line-break translation) and
// the console's control keys end the process as interrupts do elsewhere.
// Nothing to do on POSIX systems.
void PrepareConsole();

// The program's arguments, its own name first, as UTF-8 (on Windows read
// from the wide command line, whatever the ANSI code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Writes `text` whole to `stream` (standard output or error) and flushes
// it; false, with errno set, when that failed. On a Windows console the
// text is shown as the characters it encodes.
bool WriteStandardStream(std::FILE* stream, std::string_view text);

// The user's home directory as the operating system reports it.
Result<std::string> GetUserHomeDir();

// The folder of the user's state that outlives a run (records of
// interrupted transfers): $XDG_STATE_HOME when it is an absolute path, else
// .local/state in the home directory. Trailing separators are dropped.
Result<std::string> GetUserStateDir();

// True when standard input is a character device (a terminal, /dev/null...),
// false for a pipe or a regular file.
bool StdinIsCharDevice();
bool StdoutIsTerminal();
bool StderrIsTerminal();
// Columns and rows of the terminal on standard output, 0 when unknown.
int TerminalWidth();
int TerminalHeight();

#ifdef _WIN32
constexpr char PathSeparator = '\\';
// Device names (CON, NUL...) open the device in every folder, and a name's
// last dots and spaces are cut off.
constexpr bool DeviceNamesReserved = true;
#else
constexpr char PathSeparator = '/';
constexpr bool DeviceNamesReserved = false;
#endif

// Replaces `path` atomically with `bytes`: writes a new file beside it with
// owner-only permissions, then renames it over the old one.
Result<void> WriteFileAtomic(const std::string& path, std::string_view bytes);

// Reads a whole regular file (a link is followed) of at most `maxBytes`
// bytes; nullopt when nothing exists at `path`. A directory, a FIFO or a
// device is refused without reading from it, so it can neither block nor
// stream without end; a larger file is refused too.
Result<std::optional<std::string>> ReadRegularFile(const std::string& path, size_t maxBytes);

// Creates or truncates `path` (permission 0666 before the file-creation
// mask) and writes `bytes`; returns the number of bytes written.
Result<size_t> WriteFileTruncating(const std::string& path, std::string_view bytes);

// Creates a new folder only the user can enter (mode 0700) in the folder for
// temporary files (TMPDIR, else /tmp), or in `parent` when given, its name
// `prefix` and six random characters; returns its absolute path.
Result<std::string> MakePrivateTempFolder(const std::string& prefix, const std::string& parent = "");
// The system's own folder for temporary files, whatever TMPDIR says.
std::string SystemTempFolder();

// The platform's text for the last error number (errno), or for a given one.
std::string LastErrorText();
std::string ErrorText(int errorNumber);

// Ends the process the way a write to a pipe without a reader does by
// default (the signal for it), also when that signal was set to be ignored,
// after the clean-up of an interrupt (RunInterruptCleanup).
[[noreturn]] void EndOnClosedPipe();

// Removes what is registered for removal (platform_cleanup.h), flushes
// standard output and error and ends the process with `status` (1 after a
// failed write to standard output, which is then reported on standard
// error) without running static destructors, so workers still running
// cannot touch torn-down state.
[[noreturn]] void ExitNow(int status);

// The standard logger's line: "YYYY/MM/DD hh:mm:ss message" on standard
// error (a line break added when missing), after standard output is flushed.
void LogLine(const std::string& message);
// LogLine, then exit status 1.
[[noreturn]] void LogFatal(const std::string& message);

}  // namespace helpers
