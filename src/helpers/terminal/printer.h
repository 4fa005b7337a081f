#pragma once
// The layout of the per-command help pages: a two-column table written
// through the tab-aligning writer. The rows of each page live beside the
// command that shows it.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/terminal/tabwriter.h"

namespace helpers {

using RowWriter = std::function<void(const std::string& left, const std::string& right)>;

// A row (left, right) writes left, TAB, right, TAB and a line break.
RowWriter newLineWriter(TabWriter& w);

// One row of a help page. A right cell ending in "\n" is followed by a line
// holding one empty cell: the blank-looking line between two sections.
struct HelpRow {
  std::string_view left;
  std::string_view right;
};

// Prints a help page on standard output: the opening row, the page's
// sections before its flags (purpose, usage, examples, arguments), the
// "Flags:" heading and the -h/-help row that every page has, then the page's
// own flag rows. Returns 0, the exit status of a help request.
int PrintHelpPage(std::span<const HelpRow> sections, std::span<const HelpRow> flags);

// A help page row as printed, owning its texts.
struct PrintedRow {
  std::string left;
  std::string right;
};

// Runs a help page printer and returns the rows it would print, in order,
// the rows the layout adds included; nothing is printed. The manual is made
// of these rows, so a page's text is written once.
std::vector<PrintedRow> CollectHelpPage(int (*print)());

}  // namespace helpers
