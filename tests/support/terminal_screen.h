#pragma once
// A terminal screen as far as the live writer drives one, for tests that
// check what a user ends up seeing: text, line feeds, carriage returns,
// cursor up (ESC [ n A), erase to the end of the screen (ESC [ J) or of the
// line (ESC [ K). Columns are bytes; nothing scrolls away.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class TerminalScreen {
 public:
  void Feed(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
        size_t j = i + 2;
        int n = 0;
        bool digits = false;
        while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') {
          n = n * 10 + (bytes[j++] - '0');
          digits = true;
        }
        if (j >= bytes.size()) break;
        Command(bytes[j], digits ? n : 1);
        i = j;
      } else if (c == '\n') {
        ++row_;
        col_ = 0;  // the terminal's output processing makes a line feed a new line
        Row();
      } else if (c == '\r') {
        col_ = 0;
      } else {
        std::string& line = Row();
        if (line.size() < col_) line.resize(col_, ' ');
        if (col_ < line.size()) line[col_] = c;
        else line.push_back(c);
        ++col_;
      }
    }
  }

  // The lines on the screen, without the empty ones at its end.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines = rows_;
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

 private:
  std::string& Row() {
    if (rows_.size() <= row_) rows_.resize(row_ + 1);
    return rows_[row_];
  }
  void Command(char command, int n) {
    switch (command) {
      case 'A': row_ = row_ >= static_cast<size_t>(n) ? row_ - n : 0; break;
      case 'J':
        Row().resize(std::min(Row().size(), col_));
        rows_.resize(row_ + 1);
        break;
      case 'K': Row().resize(std::min(Row().size(), col_)); break;
      default: break;  // others do not move text
    }
  }

  std::vector<std::string> rows_{std::string()};
  size_t row_ = 0;
  size_t col_ = 0;
};

}  // namespace testing_support
