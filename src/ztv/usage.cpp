#include <string>

#include "helpers/strings.h"
#include "ztv/build_info.h"
#include "ztv/command_table.h"
#include "ztv/frontend.h"
#include "ztv/version_report.h"

namespace ztv {

std::string GetUserAgent() { return std::string("Zentrova CLI/") + Version + " (" + OsArch + ")"; }

std::string UsageMessage(bool jobsEnabled) {
  std::string out = "********************************\n";
  out += helpers::Sprintf("ZTV COMMAND LINE TOOL v%s\n", Version);
  out += "********************************\n\nAll available commands:\n";
  // Every listed word, built yet or not: the page shows the whole tool.
  for (const CommandRow& row : CommandTable()) {
    if (row.listed && (!row.jobsOnly || jobsEnabled)) out += "   ztv " + std::string(row.word) + "\n";
  }
  out += "\nCommand specific help section with description, examples and available flags:\n";
  out += "   ztv <COMMAND> -help\n\nTo print version info and exit:\n   ztv -version\n\n";
  // Appended in two steps: GCC 12's -Warray-bounds misreads a temporary
  // string joined with the address at -O2.
  out += "Full documentation can be found in the Docs section of the Zentrova website - ";
  out += kDocsGuideUrl;
  return out;
}

std::string getUsageMessage() { return UsageMessage(JobExecutionEnabled()); }

}  // namespace ztv
