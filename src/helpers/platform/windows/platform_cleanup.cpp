// Windows: a console control handler that gives a prompt's console back,
// ends the registered child, deletes the registered files and removes the
// registered (then empty) folders, then ends the process with the status a
// POSIX shell reports for the matching signal. The system calls the handler
// on a thread of its own, so it may wait and allocate, and it runs the
// registered hooks first (they may write a file or print); the main thread
// and the workers go on meanwhile until the process ends.
#include "helpers/platform/platform_cleanup.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "helpers/platform/platform.h"
#include "helpers/platform/windows/console_control.h"
#include "helpers/platform/windows/wide.h"

namespace helpers {

namespace {

constexpr int kSlots = 32;
constexpr size_t kPathMax = 4096;

struct Slot {
  std::atomic<bool> used{false};
  bool isFolder = false;
  wchar_t path[kPathMax];
};
Slot slots[kSlots];
std::atomic<DWORD> child{0};
std::atomic<void (*)()> terminalRestore{nullptr};
std::atomic<bool> childStarting{false};
std::mutex slotsMu;

// The notice written after the clean-up, and where to.
std::mutex noticeMu;
std::string notice;
bool noticeToStdout = false;

void WriteNotice() {
  std::string text;
  bool toStdout = false;
  {
    std::lock_guard<std::mutex> lock(noticeMu);
    text = notice;
    toStdout = noticeToStdout;
  }
  if (!text.empty()) WriteStandardStream(toStdout ? stdout : stderr, text);
}

std::atomic<bool> interrupted{false};

BOOL WINAPI OnControl(DWORD event) {
  unsigned status = 0;
  switch (event) {
    case CTRL_C_EVENT: status = 130; break;
    case CTRL_BREAK_EVENT: status = 131; break;  // as Ctrl-\ ends a POSIX program
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: status = 143; break;
    default: return FALSE;
  }
  interrupted.store(true);
  RunInterruptHooks();
  RunInterruptCleanup();
  WriteNotice();
  EndProcess(status);
}

void InstallOnce() {
  static std::once_flag once;
  std::call_once(once, [] { SetConsoleCtrlHandler(OnControl, TRUE); });
}

}  // namespace

void InstallConsoleControlHandler() { InstallOnce(); }

void WaitIfInterrupted() {
  if (!interrupted.load()) return;
  for (;;) Sleep(INFINITE);  // the handler ends the process
}

void StartInterruptThread() {
  // The handler runs on a thread the system starts for each event, so
  // there is no thread to start here, and no signal to block in others.
  static std::once_flag once;
  std::call_once(once, [] {
    InstallOnce();
    std::atexit(WaitIfInterrupted);
  });
}

void RunInterruptCleanup() {
  if (auto restore = terminalRestore.load()) restore();
  RestoreConsoleModes();
  // A child being started is registered by its starting thread in a moment.
  while (childStarting.load() && child.load() == 0) {
    Sleep(1);
  }
  // The starter holds the child's handle until it unregisters it, so its
  // process id cannot name another process meanwhile.
  if (DWORD pid = child.exchange(0); pid != 0) {
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, INFINITE);
      CloseHandle(process);
    }
  }
  for (auto& slot : slots) {
    if (slot.used.load() && !slot.isFolder) DeleteFileW(slot.path);
  }
  for (auto& slot : slots) {
    if (slot.used.load() && slot.isFolder) RemoveDirectoryW(slot.path);
  }
}

int RegisterInterruptCleanup(const std::string& path, bool isFolder) {
  // Absolute now: the handler may run after the working folder changed.
  const std::wstring wide = windows::LongPath(path);
  if (wide.size() >= kPathMax) return -1;
  InstallOnce();
  std::lock_guard<std::mutex> lock(slotsMu);
  for (int i = 0; i < kSlots; ++i) {
    if (slots[i].used.load()) continue;
    std::memcpy(slots[i].path, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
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
  child.store(static_cast<DWORD>(pid));
  childStarting.store(false);
}

void UnregisterInterruptChild(int pid) {
  DWORD expected = static_cast<DWORD>(pid);
  child.compare_exchange_strong(expected, 0);
  childStarting.store(false);
}

void SetInterruptNotice(const std::string& text, bool toStdout) {
  InstallOnce();
  std::lock_guard<std::mutex> lock(noticeMu);
  notice.clear();
  if (text.size() >= 4096) return;  // as long a notice as the POSIX form keeps
  notice = text;
  noticeToStdout = toStdout;
}

}  // namespace helpers
