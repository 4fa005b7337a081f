#pragma once
// Whether a local file was read as it was when its upload began.

#include <cstdint>
#include <string>

#include "helpers/error.h"
#include "helpers/io.h"

namespace zentrova {

// The bytes read and the file's size once they are read must both be its
// size at the start, or the service would keep a mix of old and new
// content: "file %s changed while being read". A stream without a size
// (standard input) is exempt.
helpers::Result<void> unchangedWhileRead(helpers::ReadCloser& file, const std::string& path, int64_t sizeAtStart,
                                         int64_t bytesRead);

}  // namespace zentrova
