// POSIX terminal input for the selection prompt (termios raw mode).
#include "helpers/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "helpers/platform.h"

namespace helpers {

struct KeyReader::Saved {
  termios settings{};
};

Result<std::unique_ptr<KeyReader>> KeyReader::Open() {
  std::unique_ptr<KeyReader> reader(new KeyReader());
  if (isatty(0) == 1) {
    reader->fd_ = 0;
  } else if (isatty(1) == 1) {
    reader->tty_ = UniqueFd(::open("/dev/tty", O_RDWR | O_CLOEXEC));
    if (reader->tty_) reader->fd_ = reader->tty_.get();
  }
  if (reader->fd_ < 0) {
    reader->fd_ = 0;  // not a terminal: read what standard input holds
    return reader;
  }
  auto saved = std::make_unique<Saved>();
  if (tcgetattr(reader->fd_, &saved->settings) != 0) return Fail("terminal: " + LastErrorText());
  termios raw = saved->settings;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(reader->fd_, TCSAFLUSH, &raw) != 0) return Fail("terminal: " + LastErrorText());
  reader->saved_ = std::move(saved);
  reader->raw_ = true;
  return reader;
}

KeyReader::~KeyReader() {
  // The terminal is restored first; tty_ closes the descriptor after this body.
  if (raw_ && saved_) tcsetattr(fd_, TCSAFLUSH, &saved_->settings);
}

int KeyReader::ReadByte(int timeoutMs) {
  if (timeoutMs >= 0) {
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return -2;
  }
  unsigned char c = 0;
  for (;;) {
    ssize_t n = ::read(fd_, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

Key KeyReader::ReadKey() {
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
