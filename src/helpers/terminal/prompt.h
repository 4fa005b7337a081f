#pragma once
// The interactive selection prompt: a list of items drawn in place on the
// terminal, moved through with the arrow keys and chosen with Enter.

#include <cstddef>
#include <string>
#include <vector>

#include "helpers/error.h"

namespace helpers {

struct Selection {
  size_t index = 0;
  std::string item;
};

// Shows `label` and `items` (the highlight on the first item) and waits for
// a choice. Fails with "^C" after an interrupt and "^D" at end of input.
Result<Selection> Select(const std::string& label, const std::vector<std::string>& items);

// The highlight and the visible window of a list, moved by keys.
class SelectCursor {
 public:
  static constexpr size_t kPageSize = 5;

  explicit SelectCursor(size_t count) : count_(count) {}

  void Up();
  void Down();
  void PageDown();  // right arrow
  void PageUp();    // left arrow
  // Fewer items per page (at least one, at most kPageSize) when the
  // terminal is short; the highlight stays visible.
  void SetPageSize(size_t size);

  size_t Highlight() const { return cursor_; }
  size_t Top() const { return top_; }  // first visible item
  size_t Visible() const { return count_ < page_ ? count_ : page_; }

 private:
  void Follow();  // keeps the highlight inside the window
  size_t count_;
  size_t page_ = kPageSize;
  size_t cursor_ = 0;
  size_t top_ = 0;
};

// The lines the prompt draws for this state, without line breaks: the help
// line, the label line, then the visible items with their markers. With a
// `width` (columns, 0: unknown) the help line and the items are shortened
// to the width less one column, ending with "\u2026" (an item keeps its
// closing "(...)", a file's UID, and loses the text before it); the label
// is kept whole.
std::vector<std::string> RenderSelect(const std::string& label, const std::vector<std::string>& items,
                                      const SelectCursor& cursor, int width = 0);

// The lines of the prompt for a terminal of `width` columns and `height`
// rows (0: unknown): the page shortened so that everything drawn, wrapped
// lines counted, leaves the row of the cursor below it on the screen, so
// nothing scrolls into the history; the help line goes first when even a
// page of one item does not fit, the label last.
std::vector<std::string> LayoutSelect(const std::string& label, const std::vector<std::string>& items,
                                      SelectCursor& cursor, int width, int height);

}  // namespace helpers
