#pragma once
// The transport on libcurl: one easy handle per attempt, no connection reuse.

#include <mutex>

#include "zentrova/http.h"

namespace zentrova {

class CurlTransport : public HttpTransport {
 public:
  CurlTransport();
  TransportResult RoundTrip(const HttpRequest& request) override;

  // Replaces the TLS settings; done by the front end before any request.
  void SetTls(const TlsSettings& tls) { tls_ = tls; }
  const TlsSettings& Tls() const { return tls_; }

 private:
  TlsSettings tls_;
};

}  // namespace zentrova
