/*
 * Builds a help page by sending its rows through one tab-aligning writer, which is flushed at the
 * end.
 */
#include "helpers/printer.h"

namespace helpers {

// The returned function holds a reference to `w`, so it must not be called after the writer is
// gone.
RowWriter newLineWriter(TabWriter& w) {
  return [&w](const std::string& left, const std::string& right) { w.Write(left + "\t" + right + "\t\n"); };
}

int PrintHelpPage(std::span<const HelpRow> sections, std::span<const HelpRow> flags) {
  TabWriter w = NewStandardTabWriter();
  RowWriter row = newLineWriter(w);
  const auto rows = [&row](std::span<const HelpRow> list) {
    for (const HelpRow& r : list) row(std::string(r.left), std::string(r.right));
  };
  row("  ", "  ");
  rows(sections);
  row("  Flags:", "All flags listed below are OPTIONAL");
  row("   -h, -help", "Displays this help message and exit");
  rows(flags);
  w.Flush();
  return 0;
}

}  // namespace helpers
