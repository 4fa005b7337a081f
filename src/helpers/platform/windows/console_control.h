#pragma once
// What the Windows forms of the console, the clean-up and the terminal
// share among themselves.

#include <cstddef>
#include <string_view>

namespace helpers {

// Calls the clean-up of an interrupt (platform_cleanup.h) when Ctrl-C,
// Ctrl-Break, closing the console, logging off or shutting down would end
// the process, then ends it with 130, 131 or 143 (the statuses a POSIX
// shell reports for SIGINT, SIGQUIT and SIGTERM).
void InstallConsoleControlHandler();

// Gives standard output's console the output mode it had before this
// process turned on its escape sequences.
void RestoreConsoleModes();

// Ends the process now with `status`, from any thread, without running
// static destructors or exit handlers (another thread may hold a lock they
// need).
[[noreturn]] void EndProcess(unsigned status);

// The length of the longest start of `text` that does not end inside a
// UTF-8 sequence still missing bytes, so that a sequence split between two
// writes to the console is converted whole with the next one.
size_t CompleteUtf8Prefix(std::string_view text);

// Whether the output console of `handle` interprets escape sequences,
// turning that on when it can (a console of Windows 10 and later); false
// for a handle that is not a console.
bool EnableEscapeSequences(void* handle, unsigned long* previousMode);

}  // namespace helpers
