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

  size_t Highlight() const { return cursor_; }
  size_t Top() const { return top_; }  // first visible item
  size_t Visible() const { return count_ < kPageSize ? count_ : kPageSize; }

 private:
  void Follow();  // keeps the highlight inside the window
  size_t count_;
  size_t cursor_ = 0;
  size_t top_ = 0;
};

// The lines the prompt draws for this state, without line breaks: the help
// line, the label line, then the visible items with their markers.
std::vector<std::string> RenderSelect(const std::string& label, const std::vector<std::string>& items,
                                      const SelectCursor& cursor);

}  // namespace helpers
