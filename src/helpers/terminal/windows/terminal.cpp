// Windows console for the selection prompt: raw key events from the
// console input (CONIN$), drawing with escape sequences on the console
// (CONOUT$ when standard output is redirected).
#include "helpers/terminal/terminal.h"

#include <windows.h>

#include <atomic>

#include "helpers/platform/platform.h"
#include "helpers/platform/platform_cleanup.h"
#include "helpers/platform/windows/console_control.h"
#include "helpers/platform/windows/wide.h"
#include "helpers/terminal/output.h"

namespace helpers {

namespace {

constexpr std::string_view kHideCursor = "\033[?25l";
constexpr std::string_view kShowCursor = "\033[?25h";

// Line editing, echo and Ctrl-C as a control event off: every key arrives
// as it is pressed, Ctrl-C as the character 3. Key events, not escape
// sequences: the arrows come as key codes.
constexpr DWORD kCookedInput = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT |
                               ENABLE_VIRTUAL_TERMINAL_INPUT;

// The console a prompt holds, as the control handler must give it back.
// One prompt runs at a time, on the main thread.
struct HeldConsole {
  HANDLE in = nullptr;
  HANDLE out = nullptr;
  bool raw = false;
  DWORD inMode = 0;
  bool outModeChanged = false;
  DWORD outMode = 0;
  bool cursorHidden = false;
};
HeldConsole heldConsole;
std::atomic<bool> held{false};

void WriteConsoleText(HANDLE out, std::string_view text) {
  const std::wstring wide = windows::Widen(text);
  DWORD written = 0;
  WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

void GiveBackHeldConsole() {
  if (!held.exchange(false)) return;
  if (heldConsole.raw) SetConsoleMode(heldConsole.in, heldConsole.inMode);
  if (heldConsole.cursorHidden) WriteConsoleText(heldConsole.out, kShowCursor);
  if (heldConsole.outModeChanged) SetConsoleMode(heldConsole.out, heldConsole.outMode);
}

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

HANDLE OpenConsole(const wchar_t* name) {
  HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

struct PromptTerminal::Saved {
  HANDLE in = nullptr;   // keys are read here; null: nowhere
  HANDLE out = nullptr;  // the prompt is drawn here; null: nowhere
  bool inConsole = false;
  bool outIsStdout = false;
  HANDLE openedIn = nullptr;  // CONIN$ and CONOUT$, when opened for the prompt
  HANDLE openedOut = nullptr;
  HeldConsole settings;
  // A key held down arrives once with a repeat count.
  Key repeated = Key::Other;
  WORD repeats = 0;
  ~Saved() {
    if (openedIn != nullptr) CloseHandle(openedIn);
    if (openedOut != nullptr) CloseHandle(openedOut);
  }
};

Result<std::unique_ptr<PromptTerminal>> PromptTerminal::Open() {
  std::unique_ptr<PromptTerminal> term(new PromptTerminal());
  term->saved_ = std::make_unique<Saved>();
  Saved& s = *term->saved_;
  const HANDLE stdIn = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE stdOut = GetStdHandle(STD_OUTPUT_HANDLE);
  if (StdoutIsTerminal()) {
    s.out = stdOut;
    s.outIsStdout = true;
    if (IsConsole(stdIn)) {
      s.in = stdIn;
    } else if ((s.openedIn = OpenConsole(L"CONIN$")) != nullptr) {
      s.in = s.openedIn;
    } else {
      s.in = stdIn;  // not a console: read what standard input holds
    }
  } else {
    // Standard output is redirected (or its console shows no escape
    // sequences): the prompt must not land in it.
    s.openedOut = OpenConsole(L"CONOUT$");
    s.openedIn = s.openedOut != nullptr ? OpenConsole(L"CONIN$") : nullptr;
    HeldConsole probe;
    if (s.openedIn == nullptr || !EnableEscapeSequences(s.openedOut, &probe.outMode)) {
      return term;  // no console to draw on: nowhere to ask
    }
    s.settings.outModeChanged = !(probe.outMode & ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    s.settings.outMode = probe.outMode;
    s.in = s.openedIn;
    s.out = s.openedOut;
  }
  s.inConsole = IsConsole(s.in);
  s.settings.in = s.in;
  s.settings.out = s.out;
  s.settings.cursorHidden = true;
  if (s.inConsole) {
    if (!GetConsoleMode(s.in, &s.settings.inMode)) return Fail("terminal: " + windows::ErrorText(GetLastError()));
    s.settings.raw = true;
  }
  // Held before the console changes, so that no control event comes between.
  heldConsole = s.settings;
  held = true;
  SetInterruptTerminalRestore(GiveBackHeldConsole);
  if (s.settings.raw) {
    if (!SetConsoleMode(s.in, s.settings.inMode & ~kCookedInput)) {
      held = false;
      return Fail("terminal: " + windows::ErrorText(GetLastError()));
    }
    FlushConsoleInputBuffer(s.in);  // keys typed before the prompt are not answers
    term->raw_ = true;
  }
  term->in_ = 0;
  term->out_ = 1;
  term->Write(kHideCursor);
  term->cursorHidden_ = true;
  return term;
}

PromptTerminal::~PromptTerminal() {
  if (saved_ && out_ >= 0) {
    if (raw_) SetConsoleMode(saved_->in, saved_->settings.inMode);
    if (cursorHidden_) Write(kShowCursor);
    if (saved_->settings.outModeChanged) SetConsoleMode(saved_->out, saved_->settings.outMode);
  }
  held = false;
}

void PromptTerminal::Write(std::string_view text) {
  if (!saved_ || out_ < 0) return;
  if (saved_->outIsStdout) {
    Print(text);  // in order with the rest of standard output
  } else {
    WriteConsoleText(saved_->out, text);
  }
}

int PromptTerminal::Width() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!saved_ || out_ < 0 || !GetConsoleScreenBufferInfo(saved_->out, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

int PromptTerminal::Height() const {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!saved_ || out_ < 0 || !GetConsoleScreenBufferInfo(saved_->out, &info)) return 0;
  return info.srWindow.Bottom - info.srWindow.Top + 1;
}

// Input that is not a console (a pipe, a file): its bytes, one at a time.
int PromptTerminal::ReadByte(int) {
  if (!saved_ || in_ < 0) return -1;
  unsigned char c = 0;
  DWORD got = 0;
  if (!ReadFile(saved_->in, &c, 1, &got, nullptr) || got != 1) return -1;
  return c;
}

Key PromptTerminal::ReadKey() {
  if (!saved_ || in_ < 0) return Key::EndOfInput;
  Saved& s = *saved_;
  if (!s.inConsole) {
    switch (int c = ReadByte()) {
      case -1:
      case 4:   // Ctrl-D
      case 26:  // Ctrl-Z
        return Key::EndOfInput;
      case 3: return Key::Interrupt;
      case '\r':
      case '\n': return Key::Enter;
      case 27: {
        // An arrow key is ESC "[" or ESC "O" followed by A, B, C or D.
        c = ReadByte();
        if (c != '[' && c != 'O') return c == -1 ? Key::EndOfInput : Key::Other;
        do {
          c = ReadByte();
        } while ((c >= '0' && c <= '9') || c == ';');
        switch (c) {
          case 'A': return Key::Up;
          case 'B': return Key::Down;
          case 'C': return Key::Right;
          case 'D': return Key::Left;
          case -1: return Key::EndOfInput;
          default: return Key::Other;
        }
      }
      default: return Key::Other;
    }
  }
  if (s.repeats > 0) {
    --s.repeats;
    return s.repeated;
  }
  for (;;) {
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!ReadConsoleInputW(s.in, &record, 1, &got) || got != 1) return Key::EndOfInput;
    if (record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
    Key k = Key::Other;
    switch (key.wVirtualKeyCode) {
      case VK_UP: k = Key::Up; break;
      case VK_DOWN: k = Key::Down; break;
      case VK_RIGHT: k = Key::Right; break;
      case VK_LEFT: k = Key::Left; break;
      case VK_RETURN: k = Key::Enter; break;
      default:
        switch (key.uChar.UnicodeChar) {
          case 3: k = Key::Interrupt; break;  // Ctrl-C
          case 4:                             // Ctrl-D
          case 26:                            // Ctrl-Z, the console's end of input
            k = Key::EndOfInput;
            break;
          case 0: continue;  // a modifier key alone
          default: break;
        }
    }
    if (key.wRepeatCount > 1 && (k == Key::Up || k == Key::Down || k == Key::Right || k == Key::Left)) {
      s.repeated = k;
      s.repeats = static_cast<WORD>(key.wRepeatCount - 1);
    }
    return k;
  }
}

}  // namespace helpers
