#pragma once
// The transport on libcurl: one easy handle per attempt, no connection reuse.

#include <chrono>
#include <mutex>

#include "zentrova/http.h"

namespace zentrova {

// How long a connection may deliver nothing (before the reply headers or in
// the middle of a body) before the attempt fails as a broken connection.
constexpr std::chrono::seconds kStallLimit{120};

class CurlTransport : public HttpTransport {
 public:
  explicit CurlTransport(std::chrono::seconds stallLimit = kStallLimit);
  TransportResult RoundTrip(const HttpRequest& request) override;

  // Replaces the TLS settings; done by the front end before any request.
  void SetTls(const TlsSettings& tls) { tls_ = tls; }
  const TlsSettings& Tls() const { return tls_; }

 private:
  TlsSettings tls_;
  std::chrono::seconds stallLimit_;
};

}  // namespace zentrova
