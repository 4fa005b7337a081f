#pragma once
// The TLS options of a libcurl handle that depend on the TLS backend
// libcurl was built with: OpenSSL on Linux (tls_openssl.cpp), Schannel on
// Windows (tls_schannel.cpp). The transport sets the options common to both
// (verification on or off, the minimum version) itself.

#include <curl/curl.h>

namespace zentrova {

// Sets which roots the handle trusts, how the peer's name is checked and
// what the handshake may offer. `verify` is false with -skipverify.
void ConfigureTlsBackend(CURL* curl, bool verify);

}  // namespace zentrova
