// TLS through Schannel, Windows' own TLS. The roots are Windows' certificate
// store, or the file SSL_CERT_FILE names, which then is the only one
// trusted. Schannel checks the peer's name and chooses the suites, groups
// and signatures from the system's policy: there are no lists of our own.
#include <curl/curl.h>

#include <cstdlib>

#include "zentrova/transport/tls.h"

namespace zentrova {

void ConfigureTlsBackend(CURL* curl, bool verify) {
  const char* file = std::getenv("SSL_CERT_FILE");
  curl_easy_setopt(curl, CURLOPT_CAINFO, verify && file && *file ? file : nullptr);
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  // Revocation is checked where a certificate says where to look, and a
  // list that cannot be reached, or a certificate that names none (as a
  // private root's often do), does not fail the handshake.
  curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

}  // namespace zentrova
