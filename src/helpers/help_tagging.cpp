// Help pages of `set-tags` and `set-properties`.

#include "helpers/printer.h"

namespace helpers {

// Writes label and text rows through row, then flushes w once at the end. The text is fixed and
// the result is 0 in every case.
int PrintSetTagsHelp() {
  auto w = NewStandardTabWriter();
  auto row = newLineWriter(w);
  row("  ", "  ");
  row("  For:",
      "Setting tags on an entity. Supported: app, asset, file, folder, job, workflow. This replaces existing tags.\n");
  // The tags form one quoted argument, separated by commas, not one argument per tag.
  row("  Usage:", "set-tags <ENTITY_ID> 'TAG1,TAG2,...' [FLAG...]\n");
  row("  Examples:", "set-tags file-GJk1kpQ05xgQd8bP54kJFjzkz-1 'projectA,important' [Sets tags on the specified file]");
  row("  ", "set-tags folder-14 'data,raw' [Sets tags on the specified folder]");
  // Closes the examples with an extra "\n"; keep it on whichever example is last.
  row("  ", "set-tags job-YZm9QpQ0b69Qd8bP454kmcf76-2 'analysis,batch1' [Sets tags on the specified job]\n");
  row("  Arguments:", "");
  row("   <ENTITY_ID>", "The unique identifier of the entity (required)");
  row("   <TAGS>", "Comma-separated list of tags (required)\n");
  row("  Flags:", "All flags listed below are OPTIONAL");
  row("   -h, -help", "Displays this help message and exit");
  row("   -json", "Displays response in JSON format");
  w.Flush();
  return 0;
}

// Laid out like the page for tags, with a JSON object in place of the comma-separated list. The
// list of supported entities is spelled out in both pages, so a change to it has to be made twice.
int PrintSetPropertiesHelp() {
  auto w = NewStandardTabWriter();
  auto row = newLineWriter(w);
  row("  ", "  ");
  row("  For:",
      "Setting properties on an entity. Supported: app, asset, file, folder, job, workflow. This replaces existing "
      "properties.\n");
  row("  Usage:", "set-properties <ENTITY_ID> '<JSON_PROPERTIES>' [FLAG...]\n");
  // The backslashes are for C++ only: the page shows plain double quotes. The single quotes around
  // the object matter to the user, since without them a shell would strip the double quotes and
  // the argument would no longer be JSON.
  row("  Examples:",
      "set-properties file-GJk1kpQ05xgQd8bP54kJFjzkz-1 '{\"project\":\"F664-P3\",\"status\":\"final\"}' [Sets "
      "properties on the specified file]");
  row("  ",
      "set-properties folder-14 '{\"category\":\"raw_data\",\"year\":\"2024\"}' [Sets properties on the specified "
      "folder]");
  row("  ",
      "set-properties app-YZm95v85a4ZfgQB4JcAB4g0-3 '{\"version\":\"1.2\",\"author\":\"team\"}' [Sets properties on "
      "the specified app]\n");
  row("  Arguments:", "");
  row("   <ENTITY_ID>", "The unique identifier of the entity (required)");
  row("   <JSON_PROPERTIES>", "JSON object with key-value pairs (required)\n");
  row("  Flags:", "All flags listed below are OPTIONAL");
  row("   -h, -help", "Displays this help message and exit");
  row("   -json", "Displays response in JSON format");
  w.Flush();
  return 0;
}

}  // namespace helpers
