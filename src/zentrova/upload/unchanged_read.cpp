/*
 * Detects a file that was modified while it was being uploaded, by comparing its size, the bytes
 * read and a snapshot from before the read with its state afterwards.
 */
#include "zentrova/upload/unchanged_read.h"

#include "helpers/strings.h"

namespace zentrova {

helpers::Error changedWhileRead(const std::string& path) {
  return helpers::Error(helpers::Sprintf("file %s changed while being read", path.c_str()));
}

std::optional<ReadSnapshot> snapshotOf(helpers::ReadCloser& file) {
  auto stamp = file.Stamp();
  auto changed = file.ChangedNs();
  if (!stamp || !changed) return std::nullopt;
  return ReadSnapshot{*stamp, *changed};
}

helpers::Result<void> unchangedWhileRead(helpers::ReadCloser& file, const std::string& path, int64_t sizeAtStart,
                                         int64_t bytesRead, const std::optional<ReadSnapshot>& atStart) {
  auto sizeNow = file.Size();
  if (!sizeNow) return {};
  // Ten bytes at the start but twelve read means the file grew meanwhile.
  if (bytesRead != sizeAtStart || *sizeNow != sizeAtStart) return std::unexpected(changedWhileRead(path));
  // Catches edits that keep the size. A snapshot that can no longer be taken counts as a change;
  // without one from the start this test is left out.
  if (atStart && snapshotOf(file) != atStart) return std::unexpected(changedWhileRead(path));
  return {};
}

}  // namespace zentrova
