#include "ztv/manual.h"

#include <string_view>

#include "helpers/config.h"
#include "helpers/flagset.h"
#include "helpers/roff.h"
#include "helpers/strings.h"
#include "helpers/terminal/printer.h"
#include "ztv/build_info.h"
#include "ztv/command_table.h"
#include "ztv/options.h"
#include "ztv/version_report.h"

namespace ztv {

namespace {

using helpers::RoffWriter;
using Font = RoffWriter::Font;

// Needs the untrimmed cell, because the indent is all that marks an item: "   -json" is one,
// "Flags:" is not, and neither is a cell with two leading spaces.
bool IsItem(std::string_view left) { return left.starts_with("   "); }

// A help page as tagged paragraphs: a section heading ("For:", "Usage:",
// "Flags:"...) tags its text, rows whose left cell is blank continue the
// section on new lines, and the items of a section (arguments, options,
// flags: left cells indented by three spaces) are tagged one step further in.
void WriteHelpRows(RoffWriter& w, const std::vector<helpers::PrintedRow>& rows) {
  // True while an Indent is open, so that a run of items shares one Indent and is closed by one
  // Outdent.
  bool inItems = false;
  for (const helpers::PrintedRow& row : rows) {
    const std::string left = helpers::TrimSpace(row.left);
    const std::string right = helpers::TrimSpace(row.right);
    // Tested before IsItem, since a left cell made of three or more spaces would pass that test
    // too and produce an item with an empty tag.
    if (left.empty()) {
      if (right.empty()) continue;  // the page's opening row
      // inItems stays as it is here, so a continuation row keeps the indentation of the heading or
      // item above it.
      w.Break();
      w.Text(right);
      continue;
    }
    // Looks at row.left rather than the trimmed copy, which has already lost the indent being
    // tested.
    if (IsItem(row.left)) {
      // Just the first item of a run indents; doing it for each would push every further item one
      // step deeper.
      if (!inItems) w.Indent();
      inItems = true;
      w.Tagged(left);
      w.Text(right);
      continue;
    }
    // A new heading ends the run of items. The rows "Usage:", "   -json", "Flags:" give Tagged,
    // Indent, Tagged, Outdent, Tagged, which puts both headings at the same level.
    if (inItems) w.Outdent();
    inItems = false;
    w.Tagged(left);
    w.Text(right);
  }
  // A page may end on an item with no heading after it; without this the next command's subsection
  // would start with the indent still open.
  if (inItems) w.Outdent();
}

// Subsections keep the order of the command table, and a command added there appears here without
// a change to this function.
void WriteCommands(RoffWriter& w, bool jobsEnabled) {
  w.Section("COMMANDS");
  for (const CommandRow& row : CommandTable()) {
    // Uses the same lookup as Dispatch, so with equal jobsEnabled the page holds just those table
    // words the dispatcher would find.
    if (FindCommand(row.word, jobsEnabled) == nullptr) continue;  // not a command of this build
    w.Subsection(row.word);
    // A null help function is allowed. Dispatch goes straight to the branch for such a command,
    // and here its about text stands in for the help rows.
    if (row.help != nullptr) {
      // Rows come from the function that Dispatch calls for -help, so the manual and the terminal
      // help cannot drift apart in content.
      WriteHelpRows(w, helpers::CollectHelpPage(row.help));
    } else {
      w.Text(row.about);
    }
  }
}

// Declares the flags on a local FlagSet through the function RunCommandLine also uses, then reads
// the entries back. No arguments are parsed, so options serves merely as the target the
// declarations need.
void WriteFlags(RoffWriter& w) {
  w.Section("FLAGS");
  w.Text(
      "Every flag is accepted by every command; a command ignores the flags it does not read. A flag is written "
      "with one or two leading dashes, as -name value or -name=value; a switch alone turns it on, or takes "
      "=true or =false.");
  helpers::FlagSet flags("ztv");
  Options options;
  DeclareFlags(flags, options);
  for (const helpers::FlagSet::Entry& flag : flags.Entries()) {
    w.Paragraph();
    // The space is a piece of its own, left empty when there is no placeholder, so a flag x with
    // placeholder N prints as "-x N" and a switch prints as "-x" with nothing after it.
    w.Fonts({{Font::Bold, "-" + flag.name}, {Font::Roman, flag.placeholder.empty() ? "" : " "},
             {Font::Italic, flag.placeholder}});
    w.Indent();
    // A flag without default text gets no parenthesis: usage "U" with default "4" gives "U
    // (default 4)", and with none just "U".
    w.Text(flag.usage + (flag.defaultText.empty() ? "" : " (default " + flag.defaultText + ")"));
    w.Outdent();
  }
}

}  // namespace

std::string ManualPage(bool jobsEnabled) {
  // The build date, from the build time stamp (YYYY-MM-DD-hhmmss).
  const std::string date = std::string(BuildTime).substr(0, 10);
  RoffWriter w("ZTV", "1", date, std::string("ztv ") + Version, "User Commands");

  w.Section("NAME");
  w.Text("ztv - command-line client of the Zentrova service");

  w.Section("SYNOPSIS");
  w.Fonts({{Font::Bold, "ztv"}, {Font::Roman, " "}, {Font::Italic, "COMMAND"}, {Font::Roman, " ["},
           {Font::Italic, "ARGUMENT"}, {Font::Roman, "...] ["}, {Font::Italic, "FLAG"}, {Font::Roman, "...]"}});
  w.Break();
  w.Fonts({{Font::Bold, "ztv"}, {Font::Roman, " "}, {Font::Italic, "COMMAND"}, {Font::Bold, " -help"}});
  w.Break();
  w.Fonts({{Font::Bold, "ztv -version"}});

  w.Section("DESCRIPTION");
  w.Text(
      "ztv works with the files, folders, spaces, assets, jobs and discussions of the Zentrova service: it "
      "uploads files, standard input and whole folders in parallel chunks, downloads files by UID or by name "
      "with wildcards, lists, views, tags and removes them, and calls any route of the service's JSON API. It "
      "talks to the service over HTTPS with the user's authorization key.");
  w.Paragraph();
  w.Text(
      "One invocation runs one command: the command word, its positional arguments, then flags. Arguments "
      "placed after the first flag are not read, and a warning says so; a command that takes positional "
      "arguments and has none before the first flag then does nothing and exits with status 1. An argument "
      "that is not valid JSON is split at commas. Results "
      "and error messages (\"Error: \" and the message) are printed on standard output; with -json they are "
      "JSON. Run without a command, ztv prints the list of commands.");
  w.Paragraph();
  w.Text(
      "Questions (which of several files with one name to take, whether to replace an existing file, whether "
      "to print a large file whole) are asked on the terminal: on standard output when it is one, otherwise on "
      "the controlling terminal, so that redirected output never holds them. Without a terminal the question "
      "fails and the command ends with status 1. Names and addresses from the service are printed with their "
      "control characters, bidirectional ones included, shown as \"?\".");
  w.Paragraph();
  w.Text(
      "On a terminal, a transfer of several files (a folder or several paths uploaded, portal resources, a "
      "download of several files) shows a live block: a line per file in flight and a total line with the "
      "files done, the bytes moved and the rate. It is erased when the transfer ends. When standard output is "
      "not a terminal, or with -json, no block is drawn and the output is the same as without it.");
  w.Paragraph();
  w.Text(
      "An upload of one regular file of two chunks or more that is cut short (an interrupt, a network that stays "
      "down) continues where it stopped: run the same upload-file again, with the same destination and chunk "
      "size, while the file is unchanged (size, modification time, device and inode), and only the chunks "
      "missing on the service are sent, into the file left open there. Meanwhile the chunks already stored are "
      "hashed again, and the file is closed only if they are unchanged; a change starts the upload afresh, as "
      "does a file the service no longer holds open. The text output names the chunks already stored; -json "
      "prints what any upload prints.");

  WriteCommands(w, jobsEnabled);
  WriteFlags(w);

  w.Section("FILES");
  w.Tagged("~/" + std::string(helpers::kConfigFileName));
  w.Text(
      "The configuration: a JSON object with \"key\" (the authorization key), \"server\" (the service host, "
      "used when -server is not given) and \"scope\" (\"private\", \"public\" or \"space-\" and a space number: "
      "the space commands work in when -space-id is not given). It is written, with mode 0600, when a command "
      "given -key succeeds and by refresh-key. It is read only when it is a regular file (a link to one is "
      "followed) of at most 1 MiB; an error in it is reported by its kind and position, never by its content.");
  w.Tagged("$XDG_STATE_HOME/ztv/uploads/ (by default ~/.local/state/ztv/uploads/)");
  w.Text(
      "One small JSON file (mode 0600, in folders of mode 0700) per single-file upload in progress: where the file "
      "goes, the local file's path, size, modification time, device and inode, the chunk size, the file open on "
      "the service and the chunks stored. It never holds the key. It is removed when the file is closed; records "
      "older than 7 days are removed when the next such upload starts. A record that is a link, not a regular file of "
      "the user's own, or not readable as one is never used.");
  w.Tagged("$XDG_STATE_HOME/ztv/downloads/ (by default ~/.local/state/ztv/downloads/)");
  w.Text(
      "One small JSON file (the same modes) per single download of 64 MiB or more that stopped early: the service, "
      "the file's UID, the target path, the size, the content's ETag and Last-Modified, the bytes of each range "
      "already in the part file beside the target, and that part file's device and inode. The next run of the same "
      "download continues into the part file when all of them still match. Both are removed when the file is in "
      "place, on a full disk, when the storage refuses the ranges or serves other content, and when the overwrite is "
      "declined; those older than 7 days are removed when the next such download starts.");

  w.Section("ENVIRONMENT");
  w.Tagged("SSL_CERT_FILE, SSL_CERT_DIR");
  w.Text("A file and a folder of trusted certificates, used instead of the system's store when either is set.");
  w.Tagged("HTTPS_PROXY, https_proxy, ALL_PROXY");
  w.Text("The proxy for the HTTPS requests (all of them).");
  w.Tagged("http_proxy");
  w.Text("The proxy for plain HTTP addresses (only the lower-case name is read).");
  w.Tagged("NO_PROXY, no_proxy");
  w.Text("Hosts, separated by commas, reached without the proxy.");
  w.Tagged("XDG_STATE_HOME, HOME");
  w.Text(
      "The folder of the records of uploads in progress: $XDG_STATE_HOME/ztv/uploads when XDG_STATE_HOME is an "
      "absolute path, else .local/state/ztv/uploads in the home directory.");
  w.Tagged("ZTV_NO_RESUME");
  w.Text(
      "Set to 1 (any value but empty or 0): uploads and large downloads keep no record and use none, so a transfer "
      "cut short starts afresh on the next run.");
  w.Tagged("QX_JOB_ID");
  w.Text(
      "Set by the service for a job running on it: files uploaded from the job are attached to it, and "
      "get-scope answers the job's scope.");

  w.Section("EXIT STATUS");
  w.Tagged("0");
  w.Text("The command succeeded, or a help page, the list of commands or the version report was printed.");
  w.Tagged("1");
  w.Text(
      "A failure was reported on standard output: a missing key or argument, an unknown command, a refusal of "
      "the service, a local file that could not be read or written. A command over several items (files "
      "transferred or removed, folders made or removed) handles the others first and ends with 1 when any of "
      "them failed; what it leaves out by its rules (an existing target, an empty file, an existing folder "
      "with -p, No to removing the files a wildcard matched) does not count. Output that could not be "
      "written to standard output is reported on standard error and also ends with 1.");
  w.Tagged("2");
  w.Text("A flag could not be parsed; the problem and the list of flags are written to standard error.");

  w.Section("SEE ALSO");
  w.Fonts({{Font::Bold, "ztv-emulator"}, {Font::Roman, "(1), " + std::string(kDocsGuideUrl)}});
  return w.Page();
}

}  // namespace ztv
