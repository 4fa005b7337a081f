#pragma once
// Streaming one signed address into one local file.

#include <cstdint>
#include <functional>
#include <string>

#include "zentrova/ztvclient.h"

namespace zentrova {

// Streams `url` into `path`: the bytes go to a temporary file beside it (or
// beside the final target of a link there), which replaces that file only
// once the transfer is complete; a FIFO, device or socket is written in
// place. With `mayReplace` false nothing already at `path` is touched. A
// status outside 200-299 is an error and leaves nothing behind, and so is,
// when `size` is not 0, a body of another length ("error while getting
// file: got %d bytes, expected %d"); written in place, what came stays
// there. With `showProgress`, a live progress line against the expected
// `size` is drawn on standard output. `onReceived`, when set, hears of the
// bytes as they arrive.
Result<void> DownloadFromUrl(const ZTVClient& client, const std::string& url, const std::string& path, int64_t size,
                             bool showProgress, bool mayReplace = true,
                             const std::function<void(int64_t)>& onReceived = {});

}  // namespace zentrova
