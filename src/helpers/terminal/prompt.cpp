// The selection prompt, drawn on its terminal with plain control sequences.
#include "helpers/terminal/prompt.h"

#include <algorithm>

#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "helpers/terminal/terminal.h"
#include "helpers/utf8.h"

namespace helpers {

namespace {

constexpr const char* kHelpLine = "Use the arrow keys to navigate: \u2193 \u2191 \u2192 \u2190";
constexpr const char* kQuestionMark = "?";
constexpr const char* kHighlightMark = "\u25b8";
constexpr const char* kMoreAbove = "\u2191";
constexpr const char* kMoreBelow = "\u2193";
constexpr const char* kSuccessMark = "\u2714";

// Texts may come from the service (file names): control characters, ESC
// among them, are shown as "?" so they cannot steer the terminal.
std::string Displayable(const std::string& text) { return ReplaceControlCharacters(text); }

// The line cut to at most `fits` characters (0: as it is), the last one
// then "\u2026".
std::string Shortened(const std::string& line, size_t fits) {
  if (fits == 0 || utf8::RuneCount(line) <= fits) return line;
  return std::string(utf8::RunePrefix(line, fits - 1)) + "\u2026";
}

// Terminal rows a line takes when the terminal wraps it.
size_t Rows(const std::string& line, int width) {
  if (width <= 0) return 1;
  size_t runes = utf8::RuneCount(line);
  if (runes == 0) return 1;
  return (runes + static_cast<size_t>(width) - 1) / static_cast<size_t>(width);
}

// Draws lines on the prompt's terminal in place of the ones drawn before.
// The old rows are written over and only what is left below the new ones
// is erased: an erase from the first row of the screen would make some
// terminals (tmux) keep a copy of the whole screen in their history.
class Canvas {
 public:
  explicit Canvas(PromptTerminal& terminal) : terminal_(terminal) {}

  void Draw(const std::vector<std::string>& lines) {
    const size_t rows = DrawnRows();
    std::string out = rows > 0 ? Sprintf("\033[%zuA\r", rows) : "";
    for (const auto& line : lines) {
      out += line;
      out += rows > 0 ? "\033[K\n" : "\n";
    }
    if (rows > 0) out += "\033[J";
    terminal_.Write(out);
    drawn_ = lines;
  }
  // Removes what was drawn, row by row, leaving the cursor where the first
  // line began.
  void Clear() {
    const size_t rows = DrawnRows();
    if (rows == 0) return;
    std::string out = Sprintf("\033[%zuA\r", rows);
    for (size_t row = 0; row < rows; ++row) out += row + 1 < rows ? "\033[2K\033[B" : "\033[2K";
    if (rows > 1) out += Sprintf("\033[%zuA", rows - 1);
    terminal_.Write(out);
    drawn_.clear();
  }

 private:
  // The drawn lines' rows are counted at the terminal's width of now: a
  // window resized meanwhile has wrapped them anew.
  size_t DrawnRows() const {
    const int width = terminal_.Width();
    size_t rows = 0;
    for (const auto& line : drawn_) rows += Rows(line, width);
    return rows;
  }
  PromptTerminal& terminal_;
  std::vector<std::string> drawn_;
};

}  // namespace

void SelectCursor::Follow() {
  if (cursor_ < top_) top_ = cursor_;
  if (cursor_ >= top_ + page_) top_ = cursor_ + 1 - page_;
}

void SelectCursor::SetPageSize(size_t size) {
  page_ = std::clamp<size_t>(size, 1, kPageSize);
  if (count_ > page_ && top_ > count_ - page_) top_ = count_ - page_;
  Follow();
}

void SelectCursor::Up() {
  if (cursor_ > 0) --cursor_;
  Follow();
}

void SelectCursor::Down() {
  if (cursor_ + 1 < count_) ++cursor_;
  Follow();
}

void SelectCursor::PageDown() {
  if (count_ == 0) return;
  // Highlight and window move a whole page, neither past the end.
  size_t lastTop = count_ > page_ ? count_ - page_ : 0;
  cursor_ = std::min(cursor_ + page_, count_ - 1);
  top_ = std::min(top_ + page_, lastTop);
  Follow();
}

void SelectCursor::PageUp() {
  cursor_ = cursor_ > page_ ? cursor_ - page_ : 0;
  top_ = top_ > page_ ? top_ - page_ : 0;
  Follow();
}

namespace {

// An item line of at most `fits` characters: an item's closing "(...)"
// (a file's UID, what tells items of one name apart) stays whole while
// there is room for it, and the text before it is shortened instead.
std::string ShortenedItem(const std::string& lead, const std::string& item, size_t fits) {
  const std::string whole = lead + item;
  if (fits == 0 || utf8::RuneCount(whole) <= fits) return whole;
  const size_t open = item.rfind(" (");
  if (!item.ends_with(')') || open == std::string::npos) return Shortened(whole, fits);
  const std::string closing = item.substr(open + 1);
  const size_t kept = utf8::RuneCount(lead) + utf8::RuneCount(closing);
  if (kept + 1 > fits) return Shortened(whole, fits);
  return lead + Shortened(item.substr(0, open + 1), fits - kept) + closing;
}

}  // namespace

std::vector<std::string> RenderSelect(const std::string& label, const std::vector<std::string>& items,
                                      const SelectCursor& cursor, int width) {
  // One column is left free: a line that fills the row exactly makes some
  // terminals wrap before the line break.
  const size_t fits = width > 1 ? static_cast<size_t>(width) - 1 : 0;
  std::vector<std::string> lines;
  lines.push_back(Shortened(kHelpLine, fits));
  lines.push_back(std::string(kQuestionMark) + " " + Displayable(label) + ": ");
  size_t top = cursor.Top();
  size_t end = top + cursor.Visible();
  for (size_t i = top; i < end && i < items.size(); ++i) {
    std::string more = " ";
    if (i == top && top > 0) more = kMoreAbove;
    if (i + 1 == end && end < items.size()) more = kMoreBelow;
    std::string mark = i == cursor.Highlight() ? kHighlightMark : " ";
    lines.push_back(ShortenedItem(more + " " + mark + " ", Displayable(items[i]), fits));
  }
  return lines;
}

std::vector<std::string> LayoutSelect(const std::string& label, const std::vector<std::string>& items,
                                      SelectCursor& cursor, int width, int height) {
  cursor.SetPageSize(SelectCursor::kPageSize);
  std::vector<std::string> lines = RenderSelect(label, items, cursor, width);
  if (height <= 0) return lines;
  const size_t room = static_cast<size_t>(height) - 1;  // the cursor's row below
  auto rows = [width](const std::vector<std::string>& drawn) {
    size_t n = 0;
    for (const auto& line : drawn) n += Rows(line, width);
    return n;
  };
  const size_t heading = Rows(lines[0], width) + Rows(lines[1], width);
  const size_t page = room > heading ? room - heading : 1;
  if (page < cursor.Visible()) {
    cursor.SetPageSize(page);
    lines = RenderSelect(label, items, cursor, width);
  }
  if (rows(lines) > room && lines.size() > 1) lines.erase(lines.begin());  // the label is the one to keep
  return lines;
}

Result<Selection> Select(const std::string& label, const std::vector<std::string>& items) {
  auto terminal = PromptTerminal::Open();
  if (!terminal) return std::unexpected(terminal.error());
  SelectCursor cursor(items.size());
  Canvas canvas(**terminal);
  // Laid out anew for every drawing: the window may have been resized.
  auto draw = [&] { canvas.Draw(LayoutSelect(label, items, cursor, (*terminal)->Width(), (*terminal)->Height())); };
  draw();
  for (;;) {
    Key key = (*terminal)->ReadKey();
    switch (key) {
      case Key::Up: cursor.Up(); break;
      case Key::Down: cursor.Down(); break;
      case Key::Right: cursor.PageDown(); break;
      case Key::Left: cursor.PageUp(); break;
      case Key::Interrupt:
      case Key::EndOfInput:
        canvas.Clear();
        return Fail(key == Key::Interrupt ? "^C" : "^D");
      case Key::Enter:
        if (items.empty()) break;  // nothing to choose
        canvas.Clear();
        (*terminal)->Write(std::string(kSuccessMark) + " " + Displayable(items[cursor.Highlight()]) + "\n");
        return Selection{cursor.Highlight(), items[cursor.Highlight()]};
      case Key::Other: continue;
    }
    draw();
  }
}

}  // namespace helpers
