/*
 * Builds the help page for uploads from label and text pairs, sent through a row writer and
 * flushed at the end. Limits and flag names appear here as plain text, so they must be kept in
 * step with the command by hand.
 */
#include "helpers/printer.h"

namespace helpers {

int PrintUploadFileHelp() {
  TabWriter w = NewStandardTabWriter();
  RowWriter row = newLineWriter(w);
  row("  ", "  ");
  row("  For:",
      "Uploading a file or folder into a given location. If no location provided, the root of My Home is used. "
      "Supports uploading multiple files and stdin input.\n");
  row("  Usage:", "upload-file <PATH/TO/FILE> [FLAG...]\n");
  row("  Examples:", "upload-file script01.py [Uploads the file to the root folder of My Home]");
  row("  ", "upload-file script01.py -space-id 12 [Uploads the file to the root folder of the space]");
  row("  ", "upload-file script01.py -folder-id 10 [Uploads the file to the specified folder]");
  row("  ", "upload-file data_folder/ -folder-id 10 [Uploads the folder and its content]");
  row("  ", "upload-file script01.py parser.py -space-id 21 [Uploads multiple files to the specified space]");
  // No path is given here: the content comes from stdin, which is why the name has to be supplied.
  row("  ", "upload-file -name piped_file.csv [Uploads file with given name provided via stdin]");
  // 134217728 is 128 * 1024 * 1024 bytes, within the 16MB to 4GB stated for -chunksize below, and
  // 20 threads stay under the stated maximum of 100. Check this example when those limits change.
  row("  ",
      "upload-file large_file.sql -threads 20 -chunksize 134217728 [Uploads large file with custom threads and "
      "chunksize]\n");
  row("  Arguments:", "");
  row("   <PATH/TO/FILE>", "Path to the file or folder to upload (required)\n");
  row("  Flags:", "All flags listed below are OPTIONAL");
  row("   -h, -help", "Displays this help message and exit");
  row("   -space-id <ID>", "Uploads into the specified space");
  row("   -folder-id <ID>", "Uploads into the specified folder");
  row("   -name <NAME>", "Uploads a stdin file with given name (required for stdin input)");
  row("   -threads <NUM>", "Number of upload threads (max 100)");
  row("   -chunksize <BYTES>", "Size of each upload chunk (min 16MB, max 4GB)");
  row("   -json", "Displays response in JSON format");
  // Rows added later must stay above this call.
  w.Flush();
  return 0;
}

}  // namespace helpers
