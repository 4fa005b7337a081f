// The hooks an interrupt runs before the clean-up: the same on every
// system; what takes the interrupt (a thread waiting for signals, a console
// control handler) is in the system's form of platform_cleanup.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "helpers/platform/platform_cleanup.h"

namespace helpers {

namespace {

// The hooks by slot; held while they run, so a hook is never removed mid-run.
std::mutex hooksMu;
std::map<int, std::function<void()>>& Hooks() {
  // Never destroyed: what takes the interrupt outlives main.
  static auto* hooks = new std::map<int, std::function<void()>>();
  return *hooks;
}
int nextHook = 0;

}  // namespace

void RunInterruptHooks() {
  static std::atomic<bool> ran{false};
  std::lock_guard<std::mutex> lock(hooksMu);
  if (ran.exchange(true)) return;
  for (auto& [slot, run] : Hooks()) run();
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

}  // namespace helpers
