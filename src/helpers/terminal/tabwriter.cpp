#include "helpers/terminal/tabwriter.h"

#include "helpers/terminal/output.h"
#include "helpers/utf8.h"

namespace helpers {

namespace {

using Line = TabWriter::Line;

// Lays out a run of collected lines. Every cell of a line but the last one
// was ended by a TAB and belongs to a column; the last cell is the text
// before the line break and is written as it stands.
class BlockLayout {
 public:
  BlockLayout(const std::vector<Line>& lines, int minWidth, int tabWidth, int padding, char padChar,
              const TabWriter::Sink& sink)
      : lines_(lines), minWidth_(minWidth), tabWidth_(tabWidth), padding_(padding), padChar_(padChar), sink_(sink) {}

  // The text goes to the sink in pieces of a few KiB, never whole.
  void Run() {
    Format(0, lines_.size());
    if (!out_.empty()) sink_(out_);
  }

 private:
  static int Width(std::string_view cell) { return static_cast<int>(utf8::RuneCount(cell)); }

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
      std::string_view rest = line.text;
      for (size_t j = 0; j < line.size(); ++j) {
        const size_t tab = rest.find('\t');
        const std::string_view cell = rest.substr(0, tab);
        rest.remove_prefix(tab == std::string_view::npos ? rest.size() : tab + 1);
        out_ += cell;
        if (j < widths_.size()) WritePadding(Width(cell), widths_[j]);
      }
      // The last collected line is the one still being written: no break.
      if (i + 1 < lines_.size()) out_ += '\n';
      if (out_.size() >= 64 * 1024) {
        sink_(out_);
        out_.clear();
      }
    }
  }

  const std::vector<Line>& lines_;
  int minWidth_, tabWidth_, padding_;
  char padChar_;
  const TabWriter::Sink& sink_;
  std::vector<int> widths_;
  std::string out_;
};

}  // namespace

std::string_view TabWriter::Line::operator[](size_t k) const {
  size_t start = 0;
  for (; k > 0; --k) start = text.find('\t', start) + 1;
  const size_t end = text.find('\t', start);
  return std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void TabWriter::Line::Add(std::string_view cell) {
  if (cells > 0) text += '\t';
  text += cell;
  ++cells;
}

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
    lines_.back().Add(partial_);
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
    lines_.back().Add(partial_);
    partial_.clear();
  }
  FormatCollected();
}

void TabWriter::FormatCollected() {
  BlockLayout(lines_, minWidth_, tabWidth_, padding_, padChar_, sink_).Run();
  lines_.clear();
  lines_.emplace_back();
}

TabWriter NewStandardTabWriter(int padding, TabWriter::Sink sink) {
  return TabWriter(0, 8, padding, '\t', std::move(sink));
}

}  // namespace helpers
