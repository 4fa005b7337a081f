#pragma once
// Raw keyboard input for interactive prompts: the platform part. A
// KeyReader puts the terminal into raw mode (no echo, no line editing, no
// signal keys, so Ctrl-C and Ctrl-D arrive as bytes) for as long as it
// lives, and hands out one key at a time.

#include <memory>

#include "helpers/error.h"
#include "helpers/platform_handles.h"

namespace helpers {

enum class Key {
  Up,
  Down,
  Right,
  Left,
  Enter,
  Interrupt,   // Ctrl-C
  EndOfInput,  // Ctrl-D, or the input closed
  Other,
};

class KeyReader {
 public:
  // Reads keys from standard input when it is a terminal, else from the
  // controlling terminal when standard output is one, else from standard
  // input as it is (a pipe or /dev/null: no raw mode, end of input ends it).
  static Result<std::unique_ptr<KeyReader>> Open();

  ~KeyReader();  // restores the terminal's settings
  KeyReader(const KeyReader&) = delete;
  KeyReader& operator=(const KeyReader&) = delete;

  Key ReadKey();

 private:
  KeyReader() = default;
  // One byte; -1 at end of input. With a timeout, -2 when nothing came.
  int ReadByte(int timeoutMs = -1);

  int fd_ = -1;
  UniqueFd tty_;  // the controlling terminal, when opened for the prompt
  bool raw_ = false;
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace helpers
