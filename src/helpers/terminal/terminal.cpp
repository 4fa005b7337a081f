// POSIX terminal for the selection prompt (termios raw mode, /dev/tty).
#include "helpers/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "helpers/platform/platform.h"
#include "helpers/platform/platform_cleanup.h"
#include "helpers/platform/platform_files.h"
#include "helpers/terminal/output.h"

namespace helpers {

namespace {

constexpr std::string_view kHideCursor = "\033[?25l";
constexpr std::string_view kShowCursor = "\033[?25h";

// The terminal a prompt holds, as a signal handler must give it back: only
// plain values, set before `held` is raised. One prompt runs at a time, on
// the main thread.
struct HeldTerminal {
  int in = -1;
  int out = -1;
  bool raw = false;
  bool cursorHidden = false;
  termios settings{};
};
HeldTerminal heldTerminal;
std::atomic<bool> held{false};

// Async-signal-safe: tcsetattr and write only.
void GiveBackHeldTerminal() {
  if (!held.exchange(false)) return;
  if (heldTerminal.raw) tcsetattr(heldTerminal.in, TCSANOW, &heldTerminal.settings);
  if (heldTerminal.cursorHidden) (void)!::write(heldTerminal.out, kShowCursor.data(), kShowCursor.size());
}

}  // namespace

struct PromptTerminal::Saved {
  termios settings{};
};

Result<std::unique_ptr<PromptTerminal>> PromptTerminal::Open() {
  std::unique_ptr<PromptTerminal> term(new PromptTerminal());
  auto openTty = [&] {
    term->tty_ = UniqueFd(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
    return term->tty_.get();
  };
  if (isatty(1) == 1) {
    term->out_ = 1;
    if (isatty(0) == 1) {
      term->in_ = 0;
    } else if (int tty = openTty(); tty >= 0) {
      term->in_ = tty;
    } else {
      term->in_ = 0;  // not a terminal: read what standard input holds
    }
  } else if (int tty = openTty(); tty >= 0) {
    // Standard output is redirected: the prompt must not land in it.
    term->in_ = tty;
    term->out_ = tty;
  } else {
    return term;  // no terminal to draw on: nowhere to ask
  }

  HeldTerminal hold;
  hold.in = term->in_;
  hold.out = term->out_;
  hold.cursorHidden = isatty(term->out_) == 1;
  if (isatty(term->in_) == 1) {
    if (tcgetattr(term->in_, &hold.settings) != 0) return Fail("terminal: " + LastErrorText());
    hold.raw = true;
  }
  // Held before the terminal changes, so that no signal can come between.
  heldTerminal = hold;
  held = true;
  SetInterruptTerminalRestore(GiveBackHeldTerminal);
  if (hold.raw) {
    termios raw = hold.settings;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(term->in_, TCSAFLUSH, &raw) != 0) {
      held = false;
      return Fail("terminal: " + LastErrorText());
    }
    term->saved_ = std::make_unique<Saved>(Saved{hold.settings});
    term->raw_ = true;
  }
  if (hold.cursorHidden) {
    term->Write(kHideCursor);
    term->cursorHidden_ = true;
  }
  return term;
}

PromptTerminal::~PromptTerminal() {
  // The terminal is restored first; tty_ closes the descriptor after this
  // body. A signal meanwhile only restores it once more.
  if (raw_ && saved_) tcsetattr(in_, TCSAFLUSH, &saved_->settings);
  if (cursorHidden_) Write(kShowCursor);
  held = false;
}

void PromptTerminal::Write(std::string_view text) {
  if (out_ == 1) {
    Print(text);  // in order with the rest of standard output
  } else if (out_ >= 0) {
    WriteAll(out_, text);
  }
}

int PromptTerminal::Width() const {
  struct winsize ws {};
  if (out_ >= 0 && ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 0;
}

int PromptTerminal::Height() const {
  struct winsize ws {};
  if (out_ >= 0 && ioctl(out_, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0) return ws.ws_row;
  return 0;
}

int PromptTerminal::ReadByte(int timeoutMs) {
  if (in_ < 0) return -1;
  if (timeoutMs >= 0) {
    pollfd p{in_, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return -2;
  }
  unsigned char c = 0;
  for (;;) {
    ssize_t n = ::read(in_, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

Key PromptTerminal::ReadKey() {
  int c = ReadByte();
  switch (c) {
    case -1:
    case 4:  // Ctrl-D
      return Key::EndOfInput;
    case 3:  // Ctrl-C
      return Key::Interrupt;
    case '\r':
    case '\n':
      return Key::Enter;
    case 27: {
      // An arrow key is ESC "[" or ESC "O" followed by A, B, C or D; a lone
      // ESC (nothing following soon) is just another key.
      int next = ReadByte(50);
      if (next != '[' && next != 'O') return next == -1 ? Key::EndOfInput : Key::Other;
      int code = ReadByte(50);
      // Modified arrows carry parameters ("ESC [ 1 ; 5 A"): skip to the final byte.
      while (code >= '0' && code <= '9') code = ReadByte(50);
      if (code == ';') {
        do {
          code = ReadByte(50);
        } while (code >= '0' && code <= '9');
      }
      switch (code) {
        case 'A': return Key::Up;
        case 'B': return Key::Down;
        case 'C': return Key::Right;
        case 'D': return Key::Left;
        case -1: return Key::EndOfInput;
        default: return Key::Other;
      }
    }
    default:
      return Key::Other;
  }
}

}  // namespace helpers
