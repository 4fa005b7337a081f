/*
 * Decides in two passes which file of a batch gets each local name: the first finds the newest per
 * sanitized name, the second copies the winners and reports the rest as skips.
 */
#include "zentrova/download/same_names.h"

#include <map>
#include <string>

#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "zentrova/download/local_names.h"

namespace zentrova {

namespace {

// Creation times are the service's UTC texts of one form, which sort as
// they are written.
bool IsNewer(const jsonFileResponse& a, const jsonFileResponse& b) {
  if (a.CreatedAt != b.CreatedAt) return a.CreatedAt > b.CreatedAt;
  // False when both time and ID are equal, so the file met first stays.
  return a.Id > b.Id;
}

}  // namespace

std::vector<jsonFileResponse> keepNewestOfEachName(const std::vector<jsonFileResponse>& files,
                                                   helpers::BatchOutcome& outcome) {
  std::map<std::string, const jsonFileResponse*> newest;
  for (const jsonFileResponse& file : files) {
    auto [at, added] = newest.try_emplace(sanitizeFileName(file.Name), &file);
    // With equal times and IDs 7, 9, 8 the entry moves from 7 to 9 and stays there.
    if (!added && IsNewer(file, *at->second)) at->second = &file;
  }
  std::vector<jsonFileResponse> kept;
  for (const jsonFileResponse& file : files) {
    const std::string local = sanitizeFileName(file.Name);
    const jsonFileResponse* winner = newest.at(local);
    // Compared by address, not content: a record listed twice is kept once, and its second copy is
    // reported.
    if (winner == &file) {
      kept.push_back(file);
      continue;
    }
    outcome.Report(helpers::Error(helpers::Sprintf("Skipping %s: a newer file of the name %s, %s, is downloaded to the same path",
                                          helpers::ReplaceControlCharacters(file.Uid).c_str(), local.c_str(),
                                          helpers::ReplaceControlCharacters(winner->Uid).c_str()),
                         helpers::ErrorKind::Skip));
  }
  return kept;
}

}  // namespace zentrova
