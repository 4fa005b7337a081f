#pragma once
// Elastic tab stops: aligns TAB-separated cells into columns, block by block.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace helpers {

class TabWriter {
 public:
  using Sink = std::function<void(std::string_view)>;

  // Defaults write to standard output through Print().
  TabWriter(int minWidth, int tabWidth, int padding, char padChar, Sink sink = {});

  void Write(std::string_view text);
  // One table line: every cell followed by a TAB, so the last column is
  // aligned too, then the line break.
  void WriteCells(const std::vector<std::string>& cells);
  // Formats and emits everything collected so far.
  void Flush();

  // A collected line: its cells joined by TABs (no cell holds one), so a
  // table of many lines is held as little more than its text.
  struct Line {
    std::string text;
    size_t cells = 0;
    size_t size() const { return cells; }
    std::string_view operator[](size_t k) const;  // cell k, below size()
    void Add(std::string_view cell);
  };

 private:
  void FormatCollected();

  int minWidth_;
  int tabWidth_;
  int padding_;
  char padChar_;
  Sink sink_;
  std::vector<Line> lines_;  // the collected lines
  std::string partial_;                           // text of the line being written
};

// The settings every help page and table uses (padding 1, TAB padding).
TabWriter NewStandardTabWriter(int padding = 1, TabWriter::Sink sink = {});

}  // namespace helpers
