/*
 * Detects growth or shrinkage during an upload by comparing sizes only, and builds the error for
 * it.
 */
#include "zentrova/upload/unchanged_read.h"

#include "helpers/strings.h"

namespace zentrova {

helpers::Error changedWhileRead(const std::string& path) {
  return helpers::Error(helpers::Sprintf("file %s changed while being read", path.c_str()));
}

helpers::Result<void> unchangedWhileRead(helpers::ReadCloser& file, const std::string& path, int64_t sizeAtStart,
                                         int64_t bytesRead) {
  auto sizeNow = file.Size();
  if (!sizeNow) return {};
  // Both are needed: a file of 100 bytes, read as 100, may have grown to 120 since.
  if (bytesRead != sizeAtStart || *sizeNow != sizeAtStart) return std::unexpected(changedWhileRead(path));
  return {};
}

}  // namespace zentrova
