// Help page of `ls`.

#include "helpers/printer.h"

namespace helpers {

// Same row layout as the other help pages: a label cell and a text cell, with "  " as the label of
// further examples. The listing has no arguments section, as the usage line takes flags only.
int PrintLsHelp() {
  auto w = NewStandardTabWriter();
  auto row = newLineWriter(w);
  row("  ", "  ");
  row("  For:",
      "Listing files in a given location. If no location provided, the root of My Home is used. Public files are "
      "not listed by default.\n");
  row("  Usage:", "ls [FLAG...]\n");
  row("  Examples:", "ls -files -folder-id 55 [Shows only files from private folder with id 55]");
  row("  ", "ls -folders -brief [Shows only folders from the My Home root in a brief version]");
  // Two literals joined into one text; its closing "\n" sets the examples apart from the flags and
  // must stay on the last one.
  row("  ",
      "ls -space-id 24 -folder-id 42 -json [Shows the content of the folder with id 42 from the space with id 24 in "
      "JSON format]\n");
  row("  Flags:", "All flags listed below are OPTIONAL");
  row("   -h, -help", "Displays this help message and exit");
  row("   -brief", "Displays a brief version of the response; only shows ID and name");
  row("   -files", "Displays only files");
  row("   -folders", "Displays only folders");
  row("   -public", "Displays only public files and folders");
  row("   -space-id <ID>", "Executes in the specified space");
  row("   -folder-id <ID>", "Executes in the specified folder");
  row("   -json", "Displays response in JSON format");
  // Comes after all rows have been handed to w through row.
  w.Flush();
  return 0;
}

}  // namespace helpers
