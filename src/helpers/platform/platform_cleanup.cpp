// POSIX: a signal handler that gives a prompt's terminal back, ends the
// registered child, unlinks the registered files and removes the registered (then empty) folders, then
// lets the signal end the process as it would have. With the interrupt
// thread started, a thread waiting in sigwait does the same after the hooks.
#include "helpers/platform/platform_cleanup.h"

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace helpers {

namespace {

constexpr int kSlots = 32;
constexpr size_t kPathMax = 4096;

struct Slot {
  std::atomic<bool> used{false};
  bool isFolder = false;
  char path[kPathMax];
};
Slot slots[kSlots];
std::atomic<int> child{0};
std::atomic<void (*)()> terminalRestore{nullptr};
std::atomic<bool> childStarting{false};

constexpr size_t kNoticeMax = 4096;
char notice[kNoticeMax];
std::atomic<size_t> noticeLength{0};
std::atomic<int> noticeFd{STDERR_FILENO};

void WriteNotice() {
  const size_t length = noticeLength.load();
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(noticeFd.load(), notice + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void OnSignal(int sig) {
  RunInterruptCleanup();
  // A closed pipe is no interrupt by the user: nothing to tell.
  if (sig != SIGPIPE) WriteNotice();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Ctrl-\ (SIGQUIT) as Ctrl-C. SIGPIPE too: a reader of standard output
    // that goes away (`| head -1`) ends the process like an interrupt. Where
    // it is ignored, the write fails instead and EndOnClosedPipe does the same.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
      struct sigaction current {};
      if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = OnSignal;
      sigemptyset(&action.sa_mask);
      ::sigaction(sig, &action, nullptr);
    }
  });
}

std::mutex slotsMu;

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<bool> interrupted{false};

void WaitForInterrupts(sigset_t interrupts) {
  int sig = 0;
  while (::sigwait(&interrupts, &sig) != 0) {
  }
  interrupted.store(true);
  RunInterruptHooks();
  RunInterruptCleanup();
  WriteNotice();
  ::signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  // Pending in this thread now; unblocked, it ends the process.
  ::pthread_kill(::pthread_self(), sig);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::_Exit(128 + sig);  // not reached while the signal ends the process
}

}  // namespace

void WaitIfInterrupted() {
  if (!interrupted.load()) return;
  for (;;) ::pause();  // the interrupt thread ends the process
}

void StartInterruptThread() {
  static std::once_flag once;
  std::call_once(once, [] {
    InstallOnce();  // SIGPIPE, and a signal another thread unblocks
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int sig : kInterrupts) {
      struct sigaction current {};
      if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      sigaddset(&interrupts, sig);
    }
    ::pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
    std::atexit(WaitIfInterrupted);
    std::thread(WaitForInterrupts, interrupts).detach();
  });
}

void RunInterruptCleanup() {
  // Only async-signal-safe calls from here on.
  if (auto restore = terminalRestore.load()) restore();
  // A child being started is registered by another thread in a moment
  // (that thread blocks the interrupts meanwhile, so this is not it).
  while (childStarting.load() && child.load() == 0) {
  }
  if (int pid = child.exchange(0); pid > 0) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  for (auto& slot : slots) {
    if (slot.used.load() && !slot.isFolder) ::unlink(slot.path);
  }
  for (auto& slot : slots) {
    if (slot.used.load() && slot.isFolder) ::rmdir(slot.path);
  }
}

int RegisterInterruptCleanup(const std::string& path, bool isFolder) {
  if (path.size() >= kPathMax) return -1;
  InstallOnce();
  std::lock_guard<std::mutex> lock(slotsMu);
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].used.load()) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].isFolder = isFolder;
    slots[i].used.store(true);
    return i;
  }
  return -1;
}

void UnregisterInterruptCleanup(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  std::lock_guard<std::mutex> lock(slotsMu);
  slots[slot].used.store(false);
}

void SetInterruptTerminalRestore(void (*restore)()) {
  InstallOnce();
  terminalRestore.store(restore);
}

void SetInterruptNotice(const std::string& text, bool toStdout) {
  InstallOnce();
  noticeLength.store(0);
  if (text.size() >= kNoticeMax) return;
  std::memcpy(notice, text.data(), text.size());
  noticeFd.store(toStdout ? STDOUT_FILENO : STDERR_FILENO);
  noticeLength.store(text.size());
}

void ExpectInterruptChild() {
  InstallOnce();
  childStarting.store(true);
}

void RegisterInterruptChild(int pid) {
  InstallOnce();
  child.store(pid);
  childStarting.store(false);
}

void UnregisterInterruptChild(int pid) {
  int expected = pid;
  child.compare_exchange_strong(expected, 0);
  childStarting.store(false);
}

}  // namespace helpers
