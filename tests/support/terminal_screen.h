#pragma once
// A terminal screen as far as the live writer and the prompt drive one, for
// tests that check what a user ends up seeing: text, line feeds, carriage
// returns, cursor up and down (ESC [ n A, ESC [ n B), erase to the end of
// the screen (ESC [ J) or of the line (ESC [ K, ESC [ 2 K once at its
// start); other sequences (ESC [ ? 25 l) move no text.
// Columns are bytes. Without a size nothing wraps or scrolls away; with
// `rows` and `cols`, a line reaching the last column wraps onto the next
// row (characters counted, not bytes), rows that scroll off the top go to
// the history, the cursor cannot move up past the screen's first row, and
// an erase of the whole screen keeps its rows in the history, as a real
// terminal (tmux) does.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class TerminalScreen {
 public:
  TerminalScreen() = default;
  TerminalScreen(size_t rows, size_t cols) : height_(rows), width_(cols) {}

  void Feed(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t j = i + 2;
        int n = 0;
        bool digits = false;
        while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '?') {  // parameter bytes
          if (bytes[j] <= '9') {
            n = n * 10 + (bytes[j] - '0');
            digits = true;
          }
          ++j;
        }
        if (j >= bytes.size()) break;
        Command(bytes[j], digits ? n : 1);
        i = j;
      } else if (c == '\n') {
        NewRow();
        col_ = 0;  // the terminal's output processing makes a line feed a new line
        shown_ = 0;
      } else if (c == '\r') {
        col_ = 0;
        shown_ = 0;
      } else {
        const bool starts = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        if (starts && width_ > 0 && shown_ == width_) {  // the row is full: wrap
          NewRow();
          col_ = 0;
          shown_ = 0;
        }
        std::string& line = Row();
        if (line.size() < col_) line.resize(col_, ' ');
        if (col_ < line.size()) line[col_] = c;
        else line.push_back(c);
        ++col_;
        if (starts) ++shown_;
      }
    }
  }

  // The lines of the history and the screen, without the empty ones at the end.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines = rows_;
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
  // The rows scrolled off the top of a sized screen, oldest first.
  std::vector<std::string> History() const { return {rows_.begin(), rows_.begin() + top_}; }
  // The rows on the screen now, without the empty ones at its end.
  std::vector<std::string> Screen() const {
    std::vector<std::string> lines(rows_.begin() + top_, rows_.end());
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

 private:
  std::string& Row() {
    if (rows_.size() <= row_) rows_.resize(row_ + 1);
    return rows_[row_];
  }
  void NewRow() {
    ++row_;
    Row();
    if (height_ > 0 && row_ >= top_ + height_) top_ = row_ + 1 - height_;
  }
  void Command(char command, int n) {
    switch (command) {
      case 'A': row_ = row_ >= top_ + static_cast<size_t>(n) ? row_ - n : top_; break;
      case 'B':  // down, within the rows there are (it does not scroll)
        row_ = std::min(row_ + static_cast<size_t>(n), rows_.size() - 1);
        break;
      case 'J':
        if (height_ > 0 && row_ == top_ && col_ == 0 && !Screen().empty()) {
          // The whole screen erased: like tmux, keep what it showed in the history.
          rows_.resize(std::max(rows_.size(), top_ + height_));
          top_ = rows_.size();
          row_ = top_;
          Row();
          break;
        }
        Row().resize(std::min(Row().size(), col_));
        rows_.resize(row_ + 1);
        break;
      case 'K': Row().resize(std::min(Row().size(), col_)); break;
      default: break;  // others do not move text
    }
  }

  size_t height_ = 0, width_ = 0;  // 0: unbounded
  std::vector<std::string> rows_{std::string()};
  size_t top_ = 0;  // the screen's first row
  size_t row_ = 0;
  size_t col_ = 0;    // bytes into the row
  size_t shown_ = 0;  // characters into the row
};

}  // namespace testing_support
