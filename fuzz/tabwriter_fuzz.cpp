// The tab-aligning writer. Input: four bytes of settings (minimum width,
// TAB width, padding, pad character), one byte for the size of the pieces
// the text is written in, then the text.
//
// Properties: the output does not depend on how the text is cut into
// Write calls; it is the text with its cells and line breaks unchanged
// (TAB and vertical tab end a cell and leave no trace, a form feed ends a
// line) and only pad characters added; and with a pad character other than
// TAB, every cell that a TAB ends is padded to the width of its column
// block (the consecutive lines of a section that have that cell): the
// widest such cell plus the padding, at least the minimum width.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "helpers/terminal/tabwriter.h"
#include "helpers/utf8.h"

namespace {

struct Settings {
  int minWidth, tabWidth, padding;
  char padChar;
};

std::string Format(const Settings& s, std::string_view text, size_t piece) {
  std::string out;
  helpers::TabWriter w(s.minWidth, s.tabWidth, s.padding, s.padChar, [&](std::string_view t) { out += t; });
  for (size_t at = 0; at < text.size(); at += piece) w.Write(text.substr(at, piece));
  w.Flush();
  return out;
}

bool EndsCell(char c) { return c == '\t' || c == '\v'; }
bool EndsLine(char c) { return c == '\n' || c == '\f'; }

int Width(std::string_view cell) { return static_cast<int>(helpers::utf8::RuneCount(cell)); }

struct Line {
  std::vector<std::string> cells;  // all but the last ended by a TAB
  bool sectionEnds = false;        // ended by a form feed
};

std::vector<Line> Lines(std::string_view text) {
  std::vector<Line> lines(1);
  lines.back().cells.emplace_back();
  for (char c : text) {
    if (EndsCell(c) || EndsLine(c)) {
      lines.back().cells.emplace_back();
      if (EndsLine(c)) {
        lines.back().cells.pop_back();
        lines.back().sectionEnds = c == '\f';
        lines.emplace_back();
        lines.back().cells.emplace_back();
      }
      continue;
    }
    lines.back().cells.back() += c;
  }
  // At the end of the text an empty last cell is no cell: the TAB-ended one
  // before it is then the last cell of its line, written as it stands.
  if (lines.back().cells.size() > 1 && lines.back().cells.back().empty()) lines.back().cells.pop_back();
  return lines;
}

// With a pad character other than TAB, every line of the output is known:
// each TAB-ended cell padded to the width of its column block.
void CheckColumns(const Settings& s, std::string_view text, std::string_view out) {
  const std::vector<Line> lines = Lines(text);
  std::vector<std::vector<int>> widths(lines.size());
  // Column j: each run of consecutive lines of one section with a TAB-ended cell j.
  for (size_t j = 0;; ++j) {
    bool any = false;
    for (size_t i = 0; i < lines.size();) {
      if (lines[i].cells.size() <= j + 1) {
        ++i;
        continue;
      }
      any = true;
      size_t end = i;
      int width = s.minWidth;
      while (end < lines.size() && lines[end].cells.size() > j + 1) {
        width = std::max(width, Width(lines[end].cells[j]) + s.padding);
        if (lines[end++].sectionEnds) break;
      }
      for (size_t k = i; k < end; ++k) widths[k].push_back(width);
      i = end;
    }
    if (!any) break;
  }
  std::string expected;
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto& cells = lines[i].cells;
    for (size_t j = 0; j < cells.size(); ++j) {
      expected += cells[j];
      if (j + 1 < cells.size()) expected.append(static_cast<size_t>(std::max(0, widths[i][j] - Width(cells[j]))), s.padChar);
    }
    if (i + 1 < lines.size()) expected += '\n';
  }
  fuzz::Check(out == expected, "every TAB-ended cell is padded to the width of its column block", out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  Settings s;
  s.minWidth = in.Byte() % 16;
  s.tabWidth = in.Byte() % 16;
  s.padding = in.Byte() % 16;
  static constexpr char kPads[] = {' ', '\t', '.', '*'};
  s.padChar = kPads[in.Byte() % 4];
  const size_t piece = in.Byte() % 16 + 1;
  const std::string_view text = in.Rest();

  const std::string whole = Format(s, text, std::max<size_t>(text.size(), 1));
  fuzz::Check(Format(s, text, piece) == whole, "the output does not depend on how the text is cut");

  std::string expected;
  for (char c : text) {
    if (EndsCell(c) || c == s.padChar) continue;
    expected += c == '\f' ? '\n' : c;
  }
  std::string got = whole;
  std::erase(got, s.padChar);
  fuzz::Check(got == expected, "the output is the text with pad characters added", whole);

  if (s.padChar != '\t') CheckColumns(s, text, whole);
  return 0;
}
