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
#include <map>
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

void OnSignal(int sig) {
  RunInterruptCleanup();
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

// The hooks by slot; held while they run, so a hook is never removed mid-run.
std::mutex hooksMu;
std::map<int, std::function<void()>>& Hooks() {
  static auto* hooks = new std::map<int, std::function<void()>>();  // never destroyed: the thread outlives main
  return *hooks;
}
int nextHook = 0;
std::atomic<bool> interrupted{false};

void WaitForInterrupts(sigset_t interrupts) {
  int sig = 0;
  while (::sigwait(&interrupts, &sig) != 0) {
  }
  interrupted.store(true);
  RunInterruptHooks();
  RunInterruptCleanup();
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

void RunInterruptHooks() {
  static std::atomic<bool> ran{false};
  std::lock_guard<std::mutex> lock(hooksMu);
  if (ran.exchange(true)) return;
  for (auto& [slot, run] : Hooks()) run();
}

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

InterruptHook::InterruptHook(std::function<void()> run) {
  std::lock_guard<std::mutex> lock(hooksMu);
  slot_ = nextHook++;
  Hooks().emplace(slot_, std::move(run));
}

InterruptHook::~InterruptHook() {
  std::lock_guard<std::mutex> lock(hooksMu);
  Hooks().erase(slot_);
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
