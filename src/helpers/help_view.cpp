// Help pages of `cat`, `head` and `view-link`.

#include "helpers/printer.h"

namespace helpers {

// The shortest of the three pages here: its usage line shows no flags, and -h is the only one
// listed. All three send rows through row, flush w last and return 0.
int PrintCatHelp() {
  auto w = NewStandardTabWriter();
  auto row = newLineWriter(w);
  row("  ", "  ");
  row("  For:", "Displaying the content of a file.\n");
  row("  Usage:", "cat <FILE_ID>\n");
  // As the only example it also carries the "\n" that ends the section.
  row("  Examples:", "cat file-GJk1kpQ05xgQd8bP54kJFjzkz-1 [Prints content of the given file]\n");
  row("  Arguments:", "");
  row("   <FILE_ID>", "The unique identifier of the file (required)\n");
  row("  Flags:", "All flags listed below are OPTIONAL");
  row("   -h, -help", "Displays this help message and exit");
  w.Flush();
  return 0;
}

// The default of 10 lines is stated twice, in the description and in the first example, and not in
// the -lines row. These are plain texts, so a new default means changing both.
int PrintHeadHelp() {
  auto w = NewStandardTabWriter();
  auto row = newLineWriter(w);
  row("  ", "  ");
  row("  For:", "Displaying the first lines of a file. By default, the first 10 lines are displayed.\n");
  row("  Usage:", "head <FILE_ID> [FLAG...]\n");
  row("  Examples:", "head file-GJk1kpQ05xgQd8bP54kJFjzkz-1 [Prints the first 10 lines of the given file]");
  row("  ", "head file-GJk1kpQ05xgQd8bP54kJFjzkz-1 -lines 50 [Prints the first 50 lines of the given file]\n");
  row("  Arguments:", "");
  row("   <FILE_ID>", "The unique identifier of the file (required)\n");
  row("  Flags:", "All flags listed below are OPTIONAL");
  row("   -h, -help", "Displays this help message and exit");
  row("   -lines <NUM>", "Number of lines to display");
  w.Flush();
  return 0;
}

// Describes two kinds of link; -duration concerns the pre-authenticated kind, so its example also
// passes -auth.
int PrintViewLinkHelp() {
  auto w = NewStandardTabWriter();
  auto row = newLineWriter(w);
  row("  ", "  ");
  row("  For:",
      "Getting view link of a file. Choose between protected and pre-authenticated links. Pre-authenticated links "
      "are valid for 24 hours by default.\n");
  row("  Usage:", "view-link <FILE_ID> [FLAG...]\n");
  row("  Examples:", "view-link file-GbKF3qQ0Z0gqk80j1QF47K8j-1 [Prints view link for specified file]");
  row("  ", "view-link file-GbKF3qQ0Z0gqk80j1QF47K8j-1 -auth [Prints pre-authenticated view link]");
  // The duration is in seconds: 48 hours * 3600 = 172800.
  row("  ",
      "view-link file-GbKF3qQ0Z0gqk80j1QF47K8j-1 -auth -duration 172800 [Pre-authenticated link valid for 48 "
      "hours]\n");
  row("  Arguments:", "");
  row("   <FILE_ID>", "The unique identifier of the file (required)\n");
  row("  Flags:", "All flags listed below are OPTIONAL");
  row("   -h, -help", "Displays this help message and exit");
  row("   -auth", "Generate pre-authenticated link instead of protected link");
  // 86400 seconds are the 24 hours named in the description above, so the two must change
  // together.
  row("   -duration <SEC>", "Duration of pre-authenticated link in seconds (default 86400)");
  row("   -json", "Displays response in JSON format");
  w.Flush();
  return 0;
}

}  // namespace helpers
