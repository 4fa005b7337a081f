#include "helpers/tabwriter.h"

#include "helpers/output.h"
#include "helpers/utf8.h"

namespace helpers {

namespace {

using Line = std::vector<std::string>;

// Lays out a run of collected lines. Every cell of a line but the last one
// was ended by a TAB and belongs to a column; the last cell is the text
// before the line break and is written as it stands.
class BlockLayout {
 public:
  BlockLayout(const std::vector<Line>& lines, int minWidth, int tabWidth, int padding, char padChar)
      : lines_(lines), minWidth_(minWidth), tabWidth_(tabWidth), padding_(padding), padChar_(padChar) {}

  std::string Run() {
    Format(0, lines_.size());
    return std::move(out_);
  }

 private:
  static int Width(const std::string& cell) { return static_cast<int>(utf8::RuneCount(cell)); }

  // Column blocks: for the column after those whose widths are known, each
  // run of consecutive lines that have a tab-ended cell in it is one block;
  // its width is the widest cell plus the padding. Inside a block the next
  // column is laid out the same way.
  void Format(size_t line0, size_t line1) {
    const size_t column = widths_.size();
    for (size_t i = line0; i < line1; ++i) {
      if (column + 1 >= lines_[i].size()) continue;
      WriteLines(line0, i);
      line0 = i;
      int width = minWidth_;
      for (; i < line1; ++i) {
        const Line& line = lines_[i];
        if (column + 1 >= line.size()) break;
        width = std::max(width, Width(line[column]) + padding_);
      }
      widths_.push_back(width);
      Format(line0, i);
      widths_.pop_back();
      line0 = i;
      if (i == line1) break;
    }
    WriteLines(line0, line1);
  }

  void WritePadding(int textWidth, int cellWidth) {
    if (padChar_ == '\t') {
      if (tabWidth_ <= 0) return;  // TABs of no width cannot pad
      const int rounded = (cellWidth + tabWidth_ - 1) / tabWidth_ * tabWidth_;
      const int n = rounded - textWidth;
      out_.append(static_cast<size_t>((n + tabWidth_ - 1) / tabWidth_), '\t');
      return;
    }
    if (cellWidth > textWidth) out_.append(static_cast<size_t>(cellWidth - textWidth), padChar_);
  }

  void WriteLines(size_t line0, size_t line1) {
    for (size_t i = line0; i < line1; ++i) {
      const Line& line = lines_[i];
      for (size_t j = 0; j < line.size(); ++j) {
        out_ += line[j];
        if (j < widths_.size()) WritePadding(Width(line[j]), widths_[j]);
      }
      // The last collected line is the one still being written: no break.
      if (i + 1 < lines_.size()) out_ += '\n';
    }
  }

  const std::vector<Line>& lines_;
  int minWidth_, tabWidth_, padding_;
  char padChar_;
  std::vector<int> widths_;
  std::string out_;
};

}  // namespace

TabWriter::TabWriter(int minWidth, int tabWidth, int padding, char padChar, Sink sink)
    : minWidth_(minWidth), tabWidth_(tabWidth), padding_(padding), padChar_(padChar), sink_(std::move(sink)) {
  if (!sink_) sink_ = [](std::string_view text) { Print(text); };
  lines_.emplace_back();
}

void TabWriter::WriteCells(const std::vector<std::string>& cells) {
  std::string line;
  for (const auto& cell : cells) {
    line += cell;
    line += '\t';
  }
  line += '\n';
  Write(line);
}

void TabWriter::Write(std::string_view text) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\t' && c != '\v' && c != '\n' && c != '\f') continue;
    partial_.append(text, start, i - start);
    start = i + 1;
    lines_.back().push_back(std::move(partial_));
    partial_.clear();
    if (c == '\n' || c == '\f') {
      const size_t cells = lines_.back().size();
      lines_.emplace_back();
      // A line without any TAB cannot influence the lines after it, and a
      // form feed ends the section: format what has been collected.
      if (c == '\f' || cells == 1) FormatCollected();
    }
  }
  partial_.append(text, start, text.size() - start);
}

void TabWriter::Flush() {
  if (!partial_.empty()) {
    lines_.back().push_back(std::move(partial_));
    partial_.clear();
  }
  FormatCollected();
}

void TabWriter::FormatCollected() {
  std::string text = BlockLayout(lines_, minWidth_, tabWidth_, padding_, padChar_).Run();
  lines_.clear();
  lines_.emplace_back();
  if (!text.empty()) sink_(text);
}

TabWriter NewStandardTabWriter(int padding, TabWriter::Sink sink) {
  return TabWriter(0, 8, padding, '\t', std::move(sink));
}

}  // namespace helpers
