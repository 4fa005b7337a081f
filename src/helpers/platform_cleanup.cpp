// POSIX: a signal handler that unlinks the registered paths, then lets the
// signal end the process as it would have.
#include "helpers/platform_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace helpers {

namespace {

constexpr int kSlots = 32;
constexpr size_t kPathMax = 4096;

// A slot's path is written while `used` is false and only then published, since the handler reads
// the slots without the lock.
struct Slot {
  std::atomic<bool> used{false};
  char path[kPathMax];
};
Slot slots[kSlots];

// Takes no mutex, since the interrupted thread may be holding it. The raised signal stays blocked
// until the handler returns; then the default action ends the process.
void OnSignal(int sig) {
  for (auto& slot : slots) {
    if (slot.used.load()) ::unlink(slot.path);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction current {};
      // A signal that is already ignored, as under nohup, stays ignored.
      if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = OnSignal;
      sigemptyset(&action.sa_mask);
      ::sigaction(sig, &action, nullptr);
    }
  });
}

std::mutex slotsMu;

}  // namespace

int RegisterInterruptCleanup(const std::string& path) {
  // The ending zero byte needs room too: 4095 bytes fit, 4096 do not.
  if (path.size() >= kPathMax) return -1;
  InstallOnce();
  std::lock_guard<std::mutex> lock(slotsMu);
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].used.load()) continue;
    std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
    slots[i].used.store(true);
    return i;
  }
  return -1;
}

void UnregisterInterruptCleanup(int slot) {
  // The -1 of a failed registration is accepted here and does nothing.
  if (slot < 0 || slot >= kSlots) return;
  std::lock_guard<std::mutex> lock(slotsMu);
  slots[slot].used.store(false);
}

}  // namespace helpers
