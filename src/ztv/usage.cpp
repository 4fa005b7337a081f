#include <string>

#include "helpers/strings.h"
#include "ztv/build_info.h"
#include "ztv/frontend.h"
#include "ztv/version_report.h"

namespace ztv {

std::string GetUserAgent() { return std::string("Zentrova CLI/") + Version + " (" + OsArch + ")"; }

std::string getUsageMessage() {
  const bool jobs = std::string(jobExecutionEnabled) == "true";
  std::string out = "********************************\n";
  out += helpers::Sprintf("ZTV COMMAND LINE TOOL v%s\n", Version);
  out += "********************************\n\nAll available commands:\n";
  const char* words[] = {"cat", "create-discussion", "create-reply", "describe", "download", "edit-discussion",
                         "edit-reply", "get-password", "get-scope", "head", "ls", "ls-apps", "ls-assets",
                         "ls-discussions", "ls-executions", "ls-members", "ls-spaces", "ls-workflows", "mkdir",
                         "rm", "rmdir", "rotate-password"};
  for (const char* w : words) out += std::string("   ztv ") + w + "\n";
  if (jobs) out += "   ztv run\n   ztv terminate\n";
  for (const char* w : {"set-properties", "set-tags", "upload-asset", "upload-file", "upload-resource", "view-link"}) {
    out += std::string("   ztv ") + w + "\n";
  }
  out += "\nCommand specific help section with description, examples and available flags:\n";
  out += "   ztv <COMMAND> -help\n\nTo print version info and exit:\n   ztv -version\n\n";
  out += std::string("Full documentation can be found in the Docs section of the Zentrova website - ") + kDocsGuideUrl;
  return out;
}

}  // namespace ztv
