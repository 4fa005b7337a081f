#pragma once
// Looking at a file without saving it: its lines on standard output, and
// viewing links.

#include <cstdint>
#include <string>

#include "zentrova/ztvclient.h"

namespace zentrova {

// Streams the file at a signed address to standard output line by line
// ("\r\n" becomes "\n", a last line without a line end gets one). With
// `lines` above 0, stops reading once that many lines are printed.
Result<void> HeadFile(const ZTVClient& client, const std::string& url, int64_t lines);

// The address FileViewLink asks.
std::string viewLinkURL(const std::string& baseURL, const std::string& uid, bool preauthenticated, int64_t duration);

}  // namespace zentrova
