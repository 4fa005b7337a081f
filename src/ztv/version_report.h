#pragma once
// `ztv -version` and the update check that follows it and the general help page.

#include <string>

#include "zentrova/transport/http.h"
#include "zentrova/ztvclient.h"

namespace ztv {

// The name of the minimum TLS version of the settings ("TLS 1.2", or "Unknown").
std::string GetTLSVersion(const zentrova::TlsSettings& tr);
void printInfo(const zentrova::ZTVClient& client);
void checkLatestVersion(zentrova::IZTVClient& client);

// Public web pages of the tool.
constexpr const char* kDocsGuideUrl = "https://zentrova.com/docs/guides/cli";
constexpr const char* kToolPageUrl = "https://zentrova.com/docs/cli";

}  // namespace ztv
