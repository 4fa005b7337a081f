/*
 * Builds the help page for creating folders, passing label and text pairs through a row writer
 * made from the tab writer, which is flushed after the last pair. The page is fixed text, so a
 * change to the command's flags has to be repeated here by hand.
 */
#include "helpers/printer.h"

namespace helpers {

int PrintMkdirHelp() {
  TabWriter w = NewStandardTabWriter();
  RowWriter row = newLineWriter(w);
  row("  ", "  ");
  row("  For:", "Creating a folder.\n");
  row("  Usage:", "mkdir <NAME> [FLAG...]\n");
  row("  Examples:", "mkdir DATA [Creates a new folder named DATA in your My Home section]");
  row("  ", "mkdir DATA -space-id 12 [Creates a new folder named DATA in root of the space]");
  row("  ", "mkdir DATA scripts results -folder-id 2221 [Creates 3 new folders in folder (id:2221)]");
  // The last example carries the "\n" that ends its section.
  row("  ", "mkdir scripts/python/v1 -p [Creates the specified folder structure]\n");
  row("  Arguments:", "");
  row("   <NAME>", "Name of the folder to create\n");
  row("  Flags:", "All flags listed below are OPTIONAL");
  row("   -h, -help", "Displays this help message and exit");
  row("   -space-id <ID>", "Creates the folder in the specified space");
  row("   -folder-id <ID>", "Creates the folder in the specified folder");
  // Both spellings share one row because they have one meaning.
  row("   -p, -parents", "Creates parent directories as needed, no error if existing");
  row("   -json", "Displays response in JSON format");
  w.Flush();
  return 0;
}

}  // namespace helpers
