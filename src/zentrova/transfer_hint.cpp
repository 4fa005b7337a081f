/*
 * Words two messages for resumable transfers: the hint is printed at once, the conflict text is
 * returned for the caller to report.
 */
#include "zentrova/transfer_hint.h"

#include "helpers/strings.h"
#include "helpers/terminal/output.h"

namespace zentrova {

void printContinueHint(int64_t stored, int64_t total, const std::string& unit) {
  // The casts match %lld, since int64_t may be plain long.
  helpers::PrintStderr(helpers::Sprintf(">> Run the same command again to continue: %lld of %lld %s are stored\n",
                                        static_cast<long long>(stored), static_cast<long long>(total), unit.c_str()));
}

std::string alreadyTransferring(const std::string& path) {
  return "another ztv is already transferring " + helpers::ReplaceControlCharacters(path);
}

}  // namespace zentrova
