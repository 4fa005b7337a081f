#pragma once
// Whether a local file was read as it was when its upload began.

#include <cstdint>
#include <string>

#include "helpers/error.h"
#include "helpers/platform/io.h"

namespace zentrova {

// "file %s changed while being read": the upload of a file that changed
// after its size was taken, whichever reader found out.
helpers::Error changedWhileRead(const std::string& path);

// The bytes read and the file's size once they are read must both be its
// size at the start, or the service would keep a mix of old and new
// content. A stream without a size (standard input) is exempt.
helpers::Result<void> unchangedWhileRead(helpers::ReadCloser& file, const std::string& path, int64_t sizeAtStart,
                                         int64_t bytesRead);

}  // namespace zentrova
