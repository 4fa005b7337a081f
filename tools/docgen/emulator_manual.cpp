/*
 * Builds the emulator's manual page as one string, adding sections to a roff writer in the order
 * they appear. The synopsis and options come from the emulator's own usage tables, while the
 * description and exit statuses are fixed text here and must be edited by hand when the behaviour
 * changes.
 */
#include "emulator_manual.h"

#include "emu_usage.h"
#include "helpers/roff.h"
#include "ztv/build_info.h"

std::string EmulatorManualPage() {
  using helpers::RoffWriter;
  using Font = RoffWriter::Font;
  // Keeps the first ten characters, the length of a YYYY-MM-DD date.
  const std::string date = std::string(ztv::BuildTime).substr(0, 10);
  RoffWriter w("ZTV-EMULATOR", "1", date, std::string("ztv ") + ztv::Version, "User Commands");

  w.Section("NAME");
  w.Text("ztv-emulator - " + std::string(zemu::kProgramPurpose));

  w.Section("SYNOPSIS");
  std::string synopsis;
  // The space goes before each piece, so pieces "a" and "b" give " a b", already set apart from
  // the bold program name.
  for (std::string_view piece : zemu::SynopsisPieces()) synopsis += " " + std::string(piece);
  w.Fonts({{Font::Bold, "ztv-emulator"}, {Font::Roman, synopsis}});

  w.Section("DESCRIPTION");
  w.Text(
      "ztv-emulator serves the JSON API of the Zentrova service over HTTPS on 127.0.0.1 (or ::1), with real state and "
      "stored bytes under the data folder, so that ztv and scripts can be tried and tested offline. It also "
      "serves read-only web pages for the addresses ztv prints (files, folders, assets, executions).");
  w.Paragraph();
  w.Text(
      "On start it prints one line, \"ztv-emulator listening on\" followed by the address and \"cert\" with "
      "the certificate's path, then serves until SIGINT or SIGTERM. Point ztv at it with -server and the "
      "address, trusting the certificate through SSL_CERT_FILE.");

  w.Section("OPTIONS");
  for (const zemu::OptionRow& row : zemu::OptionRows()) {
    w.Tagged(row.option);
    w.Text(row.meaning);
  }

  w.Section("EXIT STATUS");
  w.Text("0 after a stop signal or --help; 1 when the server cannot start; 2 for a mistake in the options.");

  w.Section("SEE ALSO");
  w.Fonts({{Font::Bold, "ztv"}, {Font::Roman, "(1)"}});
  return w.Page();
}
