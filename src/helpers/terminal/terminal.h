#pragma once
// The terminal an interactive prompt runs on: the platform part. A
// PromptTerminal finds where the prompt is drawn and where its keys are
// read, puts that terminal into raw mode (no echo, no line editing, no
// signal keys, so Ctrl-C and Ctrl-D arrive as bytes) and hides its cursor
// for as long as it lives, and hands out one key at a time. The terminal is
// given back when it ends, and also when a signal (SIGINT, SIGTERM, SIGHUP)
// or ExitNow ends the process meanwhile.

#include <memory>
#include <string_view>

#include "helpers/error.h"
#include "helpers/platform/platform_handles.h"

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

class PromptTerminal {
 public:
  // When standard output is a terminal, the prompt is drawn there and its
  // keys are read from standard input when that is a terminal, else from
  // the controlling terminal (/dev/tty), else from standard input as it is
  // (no raw mode; the end of input ends the prompt). When standard output
  // is not a terminal (redirected to a file or a pipe), the prompt is drawn
  // on the controlling terminal and read from it, so nothing of it lands in
  // the output; without a controlling terminal there is nowhere to ask:
  // nothing is drawn and the first key is the end of input.
  static Result<std::unique_ptr<PromptTerminal>> Open();

  ~PromptTerminal();  // restores the terminal's settings and shows the cursor
  PromptTerminal(const PromptTerminal&) = delete;
  PromptTerminal& operator=(const PromptTerminal&) = delete;

  Key ReadKey();
  // Draws on the prompt's terminal; nothing when it has none.
  void Write(std::string_view text);
  // Columns and rows of the terminal drawn on, 0 when unknown.
  int Width() const;
  int Height() const;

 private:
  PromptTerminal() = default;
  // One byte; -1 at end of input. With a timeout, -2 when nothing came.
  int ReadByte(int timeoutMs = -1);

  int in_ = -1;   // keys are read here; -1: nowhere
  int out_ = -1;  // the prompt is drawn here; -1: nowhere
  UniqueFd tty_;  // the controlling terminal, when opened for the prompt
  bool raw_ = false;
  bool cursorHidden_ = false;
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

}  // namespace helpers
