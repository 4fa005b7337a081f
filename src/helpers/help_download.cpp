// Help page of `download`.

#include "helpers/printer.h"

namespace helpers {

// Builds the page from two-cell rows, a label and its text; a blank label continues the section
// above. Returns 0 as a fixed result.
int PrintDownloadHelp() {
  auto w = NewStandardTabWriter();
  auto row = newLineWriter(w);
  row("  ", "  ");
  // The adjacent literals join into one argument. A comma between them would pass a third one to
  // row.
  row("  For:",
      "Downloading a file or folder from zTV. Supports downloading multiple files. For files you can use either "
      "filename or file-id. Filename wildcards are supported (\"?\" for 1 char, \"*\" for 0+ chars).\n");
  row("  Usage:", "download <FILE_ID> [FLAG...]\n");
  row("  Examples:", "download file-GJk1kpQ05xgQd8bP54kJFjzkz-1 [Downloads the file to current working directory]");
  row("  ",
      "download file-GJk1kpQ05xgQd8bP54kJFjzkz-1 -output \"data/results_final.csv\" [Downloads the file with new "
      "name]");
  // The single quotes keep the shell from expanding the wildcard, so the pattern itself reaches
  // the command.
  row("  ", "download 'data*.csv' -folder-id 1222 -overwrite true [Downloads CSV files matching pattern]");
  row("  ",
      "download file-GJk1kpQ05xgQd8bP54kJFjzkz-1 file-YZm9QpQ0b69Qd8bP454kmcf76-2 [Downloads multiple files]");
  // This example closes its section with its own "\n"; one added after it should take that over.
  row("  ",
      "download -space-id 27 -folder-id root -recursive [Downloads recursively from the root folder of the Space]\n");
  row("  Arguments:", "");
  row("   <FILE_ID>", "The file ID or filename to download (supports wildcards, required)\n");
  row("  Flags:", "All flags listed below are OPTIONAL");
  row("   -h, -help", "Displays this help message and exit");
  row("   -space-id <ID>", "Downloads from the specified space");
  row("   -folder-id <ID>", "Downloads from the specified folder (use \"root\" for root folder)");
  row("   -output <PATH>", "Downloads to given path");
  row("   -overwrite true|false", "Preselects overwrite option if file already exists");
  row("   -recursive", "Recursively downloads content of selected folder");
  row("   -public", "Downloads from public folder");
  row("   -json", "Displays response in JSON format");
  // The flush follows the last row, so new rows belong above it.
  w.Flush();
  return 0;
}

}  // namespace helpers
