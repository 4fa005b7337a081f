#pragma once
// A live-updating terminal writer: text is buffered under a lock; each
// flush erases the block of lines the previous flush drew (a line longer
// than the terminal, as wide as it is now, counting as several) and prints
// the new text. A
// background task flushes periodically between Start and Stop; nothing is
// redrawn when the text did not change. When the output is not a terminal
// nothing is erased: each changed text is printed below the last one.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace helpers {

class LiveWriter {
 public:
  // On standard output: the terminal test is made once, here; the width is
  // read again at every redraw, as the window may have been resized.
  explicit LiveWriter(std::FILE* out = stdout);
  // With an explicit width (0: unknown, every line one row) and terminal switch.
  LiveWriter(std::FILE* out, int width, bool terminal);
  // With the terminal's width and height (0: unknown) as `width` and
  // `height` tell them at each redraw.
  LiveWriter(std::FILE* out, std::function<int()> width, std::function<int()> height, bool terminal);
  ~LiveWriter();
  LiveWriter(const LiveWriter&) = delete;
  LiveWriter& operator=(const LiveWriter&) = delete;

  // Starts the timed refresh; a second Start while running does nothing.
  void Start(std::chrono::milliseconds interval = std::chrono::milliseconds(100));
  // Draws the last text and ends the background task. Write and Flush keep
  // working afterwards (each redraw is then an explicit Flush).
  void Stop();
  // Replaces the pending text (the whole block to show next).
  void Write(std::string_view text);
  void Flush();
  // Writes `text` where the drawn block is and draws the block again below
  // it, so lines printed while a block is shown stay on the screen. False
  // when the output could not be written.
  bool WriteAbove(std::string_view text);
  // The same with `text` written on standard error (a notice on the same
  // terminal): the block is erased, the text written, the block drawn again.
  void WriteAboveOnStderr(std::string_view text);

  // Columns of the terminal as it is now, 0 when unknown (or not a terminal).
  int Width() const { return terminal_ ? width_() : 0; }

  // Terminal rows the text takes: each line (a final line without a line
  // break included) counts ceil(characters / width) rows, at least one.
  static int CountRows(std::string_view text, int width);

 private:
  std::FILE* out_;
  std::function<int()> width_;
  std::function<int()> height_;
  bool terminal_ = false;
  std::mutex mu_;
  std::string pending_;
  std::string drawn_;
  bool dirty_ = false;
  std::condition_variable_any cv_;  // wakes the task for Stop
  std::jthread task_;  // the timed refresh, between Start and Stop
  std::chrono::milliseconds interval_{100};
  // When not writing to a terminal each draw is a new line, so draws are
  // kept to one a second; the last text is always drawn (Stop, destructor).
  std::optional<std::chrono::steady_clock::time_point> lastPlainDraw_;
  void FlushLocked(bool final = false);
  // The pending text as the terminal can show it: a block taller than the
  // terminal would scroll its top away, where no erase reaches, so only its
  // last rows are drawn, two rows short of the terminal's height.
  std::string FittedLocked() const;
  // Goes back to the first row of the drawn block and erases to the end of
  // the screen. Its rows are counted at the width the terminal has now: a
  // terminal that was resized has wrapped the drawn lines anew.
  std::string EraseDrawnLocked() const;
  bool WriteOut(std::string_view frame);
};

}  // namespace helpers
