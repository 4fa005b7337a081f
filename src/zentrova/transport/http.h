#pragma once
// One HTTP exchange, independent of the library that carries it, so the
// retry layer and the operations can be tested without sockets.

#include <cstddef>
#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helpers/error.h"

namespace zentrova {

struct HttpHeader {
  std::string name;
  std::string value;
};

// A request body read piece by piece while it is sent, so that it is never
// held in memory whole (a chunk that is a range of a file). Every attempt
// reads it again from its start.
struct BodySource {
  int64_t size = 0;
  // Copies up to `length` bytes of the body from `offset` on into `buffer`
  // and returns how many: at least 1 while `offset` is below `size`.
  // Nothing when they cannot be read; the attempt then fails (BodyUnreadable).
  std::function<std::optional<size_t>(char* buffer, size_t length, int64_t offset)> read;
};

struct HttpResponse;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  // The body, not owned: it must outlive the send, and every attempt sends
  // these same bytes again.
  std::string_view body;
  // When set, the body comes from here instead of `body` (not owned either).
  const BodySource* bodySource = nullptr;
  // Receives the body of a 2xx reply as it arrives (return false to abort);
  // when unset, or for any other status, the body is collected into
  // HttpResponse::body.
  std::function<bool(std::string_view)> bodySink;
  // When not 0, only a reply with exactly this status feeds the sink.
  int sinkStatus = 0;
  // When set, hears the status and headers of a reply that feeds the sink,
  // once, before its first block; false aborts the transfer as the sink's
  // false does (a reply that is not what was asked for is not written).
  std::function<bool(const HttpResponse&)> sinkHead;
  // Asks for the body as stored ("Accept-Encoding: identity"): byte ranges
  // of a compressed body are not ranges of the file.
  bool identityEncoding = false;
  // Open a new connection for this attempt instead of reusing an idle one:
  // set on the attempt that follows a broken connection.
  bool freshConnection = false;
  // An advisory request (the update check): tried once, never retried.
  bool once = false;
  // The whole exchange at most this long; 0: no bound but the stall limit.
  std::chrono::milliseconds timeout{0};

  // Whether a reply with this status feeds bodySink.
  bool SinkTakes(int status) const {
    return bodySink && (sinkStatus ? status == sinkStatus : status >= 200 && status <= 299);
  }

  void SetHeader(const std::string& name, const std::string& value);  // replaces
};

struct HttpResponse {
  int status = 0;
  // The code and reason as the server sent them ("503 Slow Down"), made
  // safe for the terminal and bounded; the code's standard phrase where the
  // reply carries none (HTTP/2).
  std::string statusLine;
  std::vector<HttpHeader> headers;
  std::string body;
  // Set by the retry layer: an earlier attempt of this request was sent and
  // got no reply, so the service may have acted on it already.
  bool earlierAttemptLost = false;

  // First value of a header, matched without regard to letter case.
  std::optional<std::string> Header(std::string_view name) const;
};

// What kind of transport failure happened. Only a connection fault is worth
// another attempt: the others would fail the same way again.
enum class TransportFault {
  Connection,         // no connection, or it broke or timed out on the way
  Certificate,        // the peer's certificate could not be verified
  TooManyRedirects,   // the redirect limit was reached
  UnsupportedScheme,  // the address (or a redirect) names a scheme other than http or https
  InvalidHeader,      // a header name or value that cannot be sent
  BodyUnreadable,     // the request's body source could not give its bytes
  ReplyTooLarge,      // the reply is over its bound in memory, or memory for it ran out
  ProxyUnusable,      // the proxy address cannot be parsed, or names a scheme that cannot work
  ProxyAuth,          // the proxy refused the login (407, or 401 to a tunnel request)
};

// A transport failure: no usable reply.
struct TransportFailure {
  std::string text;  // `Get "https://host/path": <cause>`, shown to the user as it stands
  TransportFault kind = TransportFault::Connection;
  bool bodyStarted = false;  // part of a streamed body was already delivered
  bool requestSent = false;  // the request went out, whole or in part: the service may have acted on it
};

using TransportResult = std::expected<HttpResponse, TransportFailure>;

// Bounds of what a reply may take in memory. A successful reply held whole
// (a JSON document, decoded at once) may have up to 64 MiB; of an error
// reply the first 64 KiB are kept, where its message is, and the rest is
// not read. The header lines of one reply may take 256 KiB together.
inline constexpr size_t kMaxReplyBody = size_t{64} << 20;
inline constexpr size_t kMaxErrorReplyBody = size_t{64} << 10;
inline constexpr size_t kMaxReplyHeaders = size_t{256} << 10;

enum class BodyGrowth {
  Kept,      // the block was added
  Complete,  // an error reply holds all that is kept of it: reading may stop
  TooLarge,  // a successful reply is over its bound
  NoMemory,  // memory for the block could not be had
};
// Adds one block of the body of a reply with `status` to `body`, within the
// bounds above. Memory grows in powers of two up to the bound, so a reply
// never takes much more than its own size.
BodyGrowth AppendReplyBody(std::string& body, std::string_view block, int status);

// Sends one attempt of a request.
class HttpTransport {
 public:
  virtual ~HttpTransport() = default;
  virtual TransportResult RoundTrip(const HttpRequest& request) = 0;
};

// TLS settings of the transport.
struct TlsSettings {
  bool skipVerify = false;
  std::string serverName;     // handshake name when skipping verification
  std::optional<int> minVersion;  // protocol number: 0x0303 is TLS 1.2
};

// The status text of a code, as in "404 Not Found"; unknown codes give the number alone.
std::string StatusLine(int status);

// The status line of a reply from its first line as received
// ("HTTP/1.1 503 Slow Down" gives "503 Slow Down"): the server's reason,
// at most kMaxReasonBytes of it with control characters shown as "?", or
// the standard phrase of `status` when the line has no reason.
inline constexpr size_t kMaxReasonBytes = 128;
std::string ReceivedStatusLine(std::string_view firstLine, int status);

// Parts of an absolute address, for origin comparisons.
struct UrlOrigin {
  std::string scheme;
  std::string host;
  int port = 0;
  bool operator==(const UrlOrigin&) const = default;
};
std::optional<UrlOrigin> ParseOrigin(const std::string& url);

// The address with any password of its user information shown as "xxxxx".
std::string RedactPassword(const std::string& url);

// `text` with the password of `address`'s user information shown as
// "xxxxx" wherever the address's "user:password@" appears in it. The
// address need not parse: a proxy setting with a "#" or a space in its
// password is masked as well (its user information runs to its last "@").
std::string RedactUserInfoOf(std::string text, std::string_view address);

}  // namespace zentrova
