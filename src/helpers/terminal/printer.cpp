/*
 * Builds a help page as one list of rows, then either aligns and writes them or, while
 * CollectHelpPage has this thread's pointer set, copies them into its vector, so both uses get the
 * same rows in the same order.
 */
#include "helpers/terminal/printer.h"

namespace helpers {

namespace {

// Set while CollectHelpPage runs a printer on this thread.
thread_local std::vector<PrintedRow>* collecting = nullptr;

constexpr HelpRow kOpeningRow = {"  ", "  "};
constexpr HelpRow kFlagsHeading = {"  Flags:", "All flags listed below are OPTIONAL"};
constexpr HelpRow kHelpFlag = {"   -h, -help", "Displays this help message and exit"};

}  // namespace

RowWriter newLineWriter(TabWriter& w) {
  return [&w](const std::string& left, const std::string& right) { w.Write(left + "\t" + right + "\t\n"); };
}

int PrintHelpPage(std::span<const HelpRow> sections, std::span<const HelpRow> flags) {
  std::vector<HelpRow> page = {kOpeningRow};
  page.insert(page.end(), sections.begin(), sections.end());
  page.push_back(kFlagsHeading);
  page.push_back(kHelpFlag);
  page.insert(page.end(), flags.begin(), flags.end());
  if (collecting != nullptr) {
    for (const HelpRow& r : page) collecting->push_back({std::string(r.left), std::string(r.right)});
    return 0;
  }
  TabWriter w = NewStandardTabWriter();
  RowWriter row = newLineWriter(w);
  for (const HelpRow& r : page) row(std::string(r.left), std::string(r.right));
  // Rows with tabs are held back until their column widths are known, so the last ones come out
  // only here.
  w.Flush();
  return 0;
}

std::vector<PrintedRow> CollectHelpPage(int (*print)()) {
  std::vector<PrintedRow> rows;
  collecting = &rows;
  print();
  // Reset before `rows` leaves this function, or the next page on this thread would go into a dead
  // vector.
  collecting = nullptr;
  return rows;
}

}  // namespace helpers
