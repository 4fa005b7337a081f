#include "ztv/version_report.h"

#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "ztv/build_info.h"

namespace ztv {

using helpers::Sprintf;

std::string GetTLSVersion(const zentrova::TlsSettings& tr) {
  // Without a configured minimum there is no number to translate.
  if (!tr.minVersion) return "Unknown";
  switch (*tr.minVersion) {
    // These are the protocol's own version numbers, where the minor byte runs one ahead: 0x0303 is
    // TLS 1.2.
    case 0x0301: return "TLS 1.0";
    case 0x0302: return "TLS 1.1";
    case 0x0303: return "TLS 1.2";
    case 0x0304: return "TLS 1.3";
    default: return "Unknown";
  }
}

namespace {
std::string Toolchain() {
#if defined(__clang__)
  return "Clang Version";
#elif defined(__GNUC__)
  return "GCC Version";
#else
  return "C++ Version";
#endif
}
}  // namespace

void printInfo(const zentrova::ZTVClient& client) {
  zentrova::TlsSettings tls;
  // Without a curl transport, the default-constructed settings are reported.
  if (auto* curl = client.Curl()) tls = curl->Tls();
  std::string out = "\nzTV CLI Info\n";
  out += Sprintf("  %-12s:    %s\n", "Commit ID", commitID);
  out += Sprintf("  %-12s:    %s\n", "CLI Version", Version);
  out += Sprintf("  %-12s:    %s\n", "Os/Arch", OsArch);
  out += Sprintf("  %-12s:    %s\n", "Build Time", BuildTime);
  out += Sprintf("  %-12s:    %s\n", Toolchain().c_str(), __VERSION__);
  out += Sprintf("  %-12s:    %s\n", "TLS Version", GetTLSVersion(tls).c_str());
  helpers::Print(out);
}

void checkLatestVersion(zentrova::IZTVClient& client) {
  auto latest = client.GetLatestVersion();
  if (!latest) {
    helpers::Print("Error while checking for latest available version.\n");
    return;
  }
  if (*latest == Version) return;
  helpers::Print(Sprintf("\nThere is a newer version available for you to download - v%s \nVisit ",
                         helpers::ReplaceControlCharacters(*latest).c_str()) +
                 kToolPageUrl + " to get the latest version!\n");
}

}  // namespace ztv
