#pragma once
// The transport on libcurl. Connections are kept open and reused across
// requests and attempts, to the service and to its storage alike.

#include <chrono>
#include <cstddef>
#include <memory>

#include "zentrova/transport/http.h"

namespace zentrova {

// How long a connection may deliver nothing (before the reply headers or in
// the middle of a body) before the attempt fails as a broken connection.
constexpr std::chrono::seconds kStallLimit{120};

// How a connection is reused. Each easy handle keeps the connection of its
// last transfer open after the transfer ends; the idle handles are pooled
// by the origin that connection goes to, and a transfer takes an idle
// handle of its own origin (or a new one) and gives it back when it ended
// without a transport failure. libcurl could share one connection cache
// between all handles, but not between threads transferring at the same
// time (a known limit of the library), and the workers of an upload or a
// download do exactly that, so connections stay with their handle and the
// handles are pooled: the connections to a host are at most the requests
// in flight to it at once. DNS answers are shared by all handles; a handle
// that connects again (after the server ended its connection) resumes its
// own TLS session instead of making a full handshake.
//
// libcurl reuses a connection only for the same scheme, host and port,
// through the same proxy (or none) and with the same TLS settings: a
// request never travels on a connection made for another origin, and a
// proxy tunnel is never used for a direct request or the other way round.
// A session is resumed only with the host it was made with, and libcurl
// checks the host name against the certificate on every connection.
class CurlTransport : public HttpTransport {
 public:
  explicit CurlTransport(std::chrono::seconds stallLimit = kStallLimit);
  ~CurlTransport() override;
  TransportResult RoundTrip(const HttpRequest& request) override;

  // Replaces the TLS settings; done by the front end before any request.
  void SetTls(const TlsSettings& tls) { tls_ = tls; }
  const TlsSettings& Tls() const { return tls_; }
  // How long a transfer may go without a byte before it fails.
  void SetStallLimit(std::chrono::seconds limit) { stallLimit_ = limit; }
  // The handles waiting in the pool for their next transfer. A transfer
  // that failed never gives its handle back: its connection may be the
  // broken one.
  size_t IdleHandles() const;

 private:
  struct Handles;  // the share object and the idle handles

  TlsSettings tls_;
  std::chrono::seconds stallLimit_;
  std::unique_ptr<Handles> handles_;
};

}  // namespace zentrova
