#pragma once
// What to put right if the process ends early: on Ctrl-C, Ctrl-\, SIGTERM, SIGHUP,
// a closed pipe on standard output (SIGPIPE or a failed write),
// and when an error ends it through ExitNow from inside a transfer. A
// prompt's terminal gets its settings back, and files and folders are
// removed: a download's temporary file and an asset's archive must not stay
// behind. A child program writing into such a place (the archiver) is ended
// first, so it cannot create the file again after it was removed.

#include <functional>
#include <string>

namespace helpers {

// Returns a slot number for UnregisterInterruptCleanup, or -1 when all
// slots are taken (the path is then simply not removed on interrupt). A
// folder is removed after every registered file, and only when empty.
int RegisterInterruptCleanup(const std::string& path, bool isFolder = false);
void UnregisterInterruptCleanup(int slot);

// The child process to end (SIGKILL, then reaped) before the paths go.
// ExpectInterruptChild comes first, with the interrupts blocked in the
// starting thread: an interrupt that arrives while the child is being
// started waits until it is registered (or its start has failed:
// UnregisterInterruptChild(0)), so it cannot outlive this process.
void ExpectInterruptChild();
void RegisterInterruptChild(int pid);
void UnregisterInterruptChild(int pid);

// Gives the terminal back (its settings, a visible cursor) when the process
// ends early while a prompt holds it in raw mode; `restore` makes only
// async-signal-safe calls and does nothing once the prompt has ended.
void SetInterruptTerminalRestore(void (*restore)());

// Gives the terminal back, ends the registered child and removes the
// registered paths now; safe in a signal handler. ExitNow calls it.
void RunInterruptCleanup();

// Takes the interrupts (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP) in a thread of
// their own instead of a signal handler: they are blocked in the calling
// thread, and so in every thread it starts later, which is why the program
// calls this first, before any other thread exists. On an interrupt the
// thread runs the registered hooks, then the clean-up above, then lets the
// signal end the process as it would have (the same exit status). Without
// it the signal handler does the clean-up alone.
void StartInterruptThread();

// Once the interrupt thread has taken an interrupt, the process ends by the
// signal, after the hooks and the clean-up: a thread that would end it
// otherwise meanwhile (its work failed because the clean-up ended the
// archiver, say) waits here for that end instead. ExitNow and a normal
// exit call it.
void WaitIfInterrupted();

// Runs the registered hooks, once in the process's life (ExitNow calls it).
void RunInterruptHooks();

// A function that the interrupt thread runs before the clean-up, as long as
// the object lives: it is an ordinary thread, so the function may write a
// file or print. ExitNow runs the hooks too (an error that ends the process
// from inside a transfer); they run once, whichever comes first. The
// destructor waits for a run in progress.
class InterruptHook {
 public:
  explicit InterruptHook(std::function<void()> run);
  ~InterruptHook();
  InterruptHook(const InterruptHook&) = delete;
  InterruptHook& operator=(const InterruptHook&) = delete;

 private:
  int slot_;
};

}  // namespace helpers
