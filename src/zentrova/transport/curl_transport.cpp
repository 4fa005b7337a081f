#include "zentrova/transport/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "helpers/strings.h"
#include "zentrova/transport/curl_handles.h"
#include "zentrova/transport/tls.h"

namespace zentrova {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Operation name as error texts show it: "Get", "Post", ...
std::string OpName(const std::string& method) {
  if (method.empty()) return method;
  return method.substr(0, 1) + helpers::ToLower(method.substr(1));
}

struct Exchange {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  CURL* curl = nullptr;
  size_t headerBytes = 0;
  bool bodyStarted = false;
  bool sinkAborted = false;
  int64_t bodyOffset = 0;  // next byte of a streamed request body
  bool bodyUnreadable = false;
  bool bodyComplete = false;  // an error reply's body was cut at its bound
  const char* tooLarge = nullptr;  // why the reply could not be held
  std::string firstLine;  // of the last reply: "HTTP/1.1 503 Slow Down"
};

constexpr const char* kReplyTooLarge = "reply too large";
constexpr const char* kNoMemory = "not enough memory for the reply";

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t total = size * count;
  std::string_view line(data, total);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new reply starts (after an interim 100 or a redirect): forget the last one's headers.
    ex->response.headers.clear();
    ex->headerBytes = 0;
    ex->firstLine.assign(line.substr(0, std::min<size_t>(line.size(), 1024)));
    return total;
  }
  ex->headerBytes += total;
  if (ex->headerBytes > kMaxReplyHeaders) {
    ex->tooLarge = kReplyTooLarge;
    return 0;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    try {
      std::string name(line.substr(0, colon));
      std::string value = helpers::TrimSpace(line.substr(colon + 1));
      ex->response.headers.push_back({name, value});
    } catch (const std::bad_alloc&) {
      ex->tooLarge = kNoMemory;
      return 0;
    }
  }
  return total;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  size_t total = size * count;
  long status = 0;
  curl_easy_getinfo(ex->curl, CURLINFO_RESPONSE_CODE, &status);
  if (ex->request->SinkTakes(static_cast<int>(status))) {
    const bool first = !ex->bodyStarted;
    ex->bodyStarted = true;
    bool taken = false;
    try {
      if (first && ex->request->sinkHead) {
        ex->response.status = static_cast<int>(status);
        taken = ex->request->sinkHead(ex->response);
      } else {
        taken = true;
      }
      if (taken) taken = ex->request->bodySink(std::string_view(data, total));
    } catch (const std::bad_alloc&) {
      taken = false;  // an exception must not cross libcurl's C frames
    }
    if (!taken) {
      ex->sinkAborted = true;
      return 0;
    }
    return total;
  }
  switch (AppendReplyBody(ex->response.body, std::string_view(data, total), static_cast<int>(status))) {
    case BodyGrowth::Kept:
      return total;
    case BodyGrowth::Complete:
      ex->bodyComplete = true;  // stops the transfer: the rest is not read
      return 0;
    case BodyGrowth::TooLarge:
      ex->tooLarge = kReplyTooLarge;
      return 0;
    case BodyGrowth::NoMemory:
      ex->tooLarge = kNoMemory;
      return 0;
  }
  return 0;
}

// A streamed request body: libcurl asks for the next bytes into its own
// upload buffer, which the source fills directly.
size_t OnReadBody(char* buffer, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const BodySource& source = *ex->request->bodySource;
  const int64_t left = source.size - ex->bodyOffset;
  if (left <= 0) return 0;
  const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(size * count)));
  std::optional<size_t> got = source.read(buffer, want, ex->bodyOffset);
  if (!got || *got == 0 || *got > want) {
    ex->bodyUnreadable = true;
    return CURL_READFUNC_ABORT;
  }
  ex->bodyOffset += static_cast<int64_t>(*got);
  return *got;
}

// libcurl rewinds the body when it must send it again within one attempt (a
// redirect that keeps the method).
int OnSeekBody(void* user, curl_off_t offset, int origin) {
  auto* ex = static_cast<Exchange*>(user);
  if (origin != SEEK_SET || offset < 0 || offset > ex->request->bodySource->size) return CURL_SEEKFUNC_CANTSEEK;
  ex->bodyOffset = offset;
  return CURL_SEEKFUNC_OK;
}

TransportFault FaultOf(CURLcode code) {
  switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      return TransportFault::Certificate;
    case CURLE_TOO_MANY_REDIRECTS:
      return TransportFault::TooManyRedirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return TransportFault::UnsupportedScheme;
    default:
      return TransportFault::Connection;
  }
}

// Whether libcurl could not even use the proxy setting: it does not parse,
// or names a scheme that cannot work. libcurl gives these the codes of a
// proxy that cannot be reached, and tells them apart only by its text;
// trying again would fail the same way.
bool ProxyUnusable(CURLcode code, std::string_view cause) {
  return (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT) &&
         cause.starts_with("Unsupported proxy");
}

// The texts of the settings libcurl may take a proxy from.
constexpr const char* kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                           "HTTP_PROXY",  "all_proxy",   "ALL_PROXY"};

// A text of libcurl's, without any password it may quote: from the
// request's address or from a proxy setting, written as it was given.
std::string WithoutPasswords(std::string text, const std::string& url) {
  text = RedactUserInfoOf(std::move(text), url);
  for (const char* name : kProxyVariables) {
    if (const char* value = std::getenv(name); value && *value) text = RedactUserInfoOf(std::move(text), value);
  }
  return text;
}

// The proxy that libcurl takes from the environment for `url`, as written
// there; empty when none applies (none set, or NO_PROXY names the host).
std::string EnvironmentProxyFor(std::string_view url) {
  const bool https = helpers::ToLower(url.substr(0, 6)) == "https:";
  const std::vector<const char*> names = https ? std::vector<const char*>{"https_proxy", "HTTPS_PROXY", "all_proxy",
                                                                          "ALL_PROXY"}
                                               : std::vector<const char*>{"http_proxy", "all_proxy", "ALL_PROXY"};
  std::string proxy;
  for (const char* name : names) {
    if (const char* value = std::getenv(name); value && *value) {
      proxy = value;
      break;
    }
  }
  if (proxy.empty()) return proxy;
  std::string_view host = url.substr(std::min(url.size(), url.find("://") == std::string_view::npos
                                                               ? url.size()
                                                               : url.find("://") + 3));
  host = host.substr(0, host.find_first_of("/?#"));
  host = host.substr(host.rfind('@') == std::string_view::npos ? 0 : host.rfind('@') + 1);
  if (host.starts_with('[')) {
    host = host.substr(1, host.find(']') == std::string_view::npos ? host.size() : host.find(']') - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  const std::string lowerHost = helpers::ToLower(host);
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    for (std::string_view rest = value; !rest.empty();) {
      std::string_view entry = rest.substr(0, rest.find(','));
      rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
      const std::string item = helpers::ToLower(helpers::TrimSpace(entry));
      if (item == "*") return {};
      std::string_view domain = item;
      if (domain.starts_with('.')) domain.remove_prefix(1);
      if (domain.empty()) continue;
      if (lowerHost == domain ||
          (lowerHost.size() > domain.size() && lowerHost.ends_with(domain) &&
           lowerHost[lowerHost.size() - domain.size() - 1] == '.')) {
        return {};
      }
    }
    break;  // libcurl reads the lower-case name first and only that one when set
  }
  return proxy;
}

// Whether libcurl stopped at a redirect to a plain http address: the
// address it was about to follow is then its effective one.
bool StoppedAtPlainHttp(CURL* curl) {
  char* next = nullptr;  // libcurl's own text, not to be freed
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &next) != CURLE_OK || !next) return false;
  return helpers::ToLower(std::string_view(next).substr(0, 5)) == "http:";
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

// Idle handles kept at most: when more are given back, the one unused for
// longest goes, with its connection.
constexpr size_t kMostIdleHandles = 32;

// "https://host:port" of an address: the part a kept connection is for.
std::string_view OriginOf(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t end = url.find_first_of("/?#", scheme == std::string_view::npos ? 0 : scheme + 3);
  return url.substr(0, end);
}

struct CurlTransport::Handles {
  struct Idle {
    std::string origin;  // of the last transfer: where the handle's connection goes
    CurlEasy handle;
  };
  CurlShare share;  // before the handles: it must outlive them
  std::mutex idleMu;
  std::vector<Idle> idle;  // most recently used last

  // An idle handle whose connection goes to `origin`, else a new one: a
  // worker that talks to the service and to storage in turn then takes
  // one handle for each, and the connections to a host number the
  // requests in flight to it, not the workers.
  CurlEasy Take(std::string_view origin) {
    {
      std::lock_guard lock(idleMu);
      for (size_t i = idle.size(); i-- > 0;) {
        if (idle[i].origin != origin) continue;
        CurlEasy handle = std::move(idle[i].handle);
        idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
        return handle;
      }
    }
    return CurlEasy{curl_easy_init()};
  }

  void GiveBack(CurlEasy handle, std::string_view origin) {
    // Forgets the options of the transfer (and its pointers into this
    // attempt's buffers); the open connection stays.
    curl_easy_reset(handle.get());
    CurlEasy oldest;  // closed after the lock is released
    std::lock_guard lock(idleMu);
    if (idle.size() >= kMostIdleHandles) {
      oldest = std::move(idle.front().handle);
      idle.erase(idle.begin());
    }
    idle.push_back({std::string(origin), std::move(handle)});
  }
};

CurlTransport::CurlTransport(std::chrono::seconds stallLimit) : stallLimit_(stallLimit) {
  GlobalInit();
  handles_ = std::make_unique<Handles>();
}

CurlTransport::~CurlTransport() = default;

size_t CurlTransport::IdleHandles() const {
  std::lock_guard lock(handles_->idleMu);
  return handles_->idle.size();
}

namespace {

// The connection: address, shared DNS cache, protocols, time limits,
// keep-alive, redirects and buffers.
void SetConnection(CURL* curl, const HttpRequest& request, bool secure, CURLSH* share, char* errbuf,
                   std::chrono::seconds stallLimit) {
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_SHARE, share);
  // A handle keeps the connection of its last transfer only (a redirect to
  // another host does not leave the first connection open as well).
  curl_easy_setopt(curl, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request made over https is never redirected to plain http, where
  // anyone on the way could read or change it.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  // Connection set-up (TCP and TLS together in libcurl) within 30 seconds.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 30L);
  curl_easy_setopt(curl, CURLOPT_EXPECT_100_TIMEOUT_MS, 1000L);
  // No overall time limit, but a connection that moves less than a byte a
  // second for the stall limit has stopped: the attempt fails (and is
  // retried like any broken connection).
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallLimit.count()));
  // A bounded request (the advisory update check) ends at its bound; the
  // handle's next request has none unless it sets one.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, request.identityEncoding ? "identity" : "gzip");
  // An idle connection of this handle to the same origin is used again,
  // unless the last attempt broke: that one takes a new connection.
  if (request.freshConnection) curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // A redirect to another scheme, host or port never carries the
  // "Authorization" header (the key) along.
  curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
}

// TLS: verification with a minimum of TLS 1.2, or none at all.
void SetTlsOptions(CURL* curl, const TlsSettings& tls) {
  if (tls.skipVerify) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  } else {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  }
  long minVersion = CURL_SSLVERSION_TLSv1_2;
  if (tls.minVersion && *tls.minVersion == 0x0304) minVersion = CURL_SSLVERSION_TLSv1_3;
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, minVersion);
  ConfigureTlsBackend(curl, !tls.skipVerify);
}

// The method and the body (in memory, or read from its source while it is
// sent).
void SetBody(CURL* curl, const HttpRequest& request, bool hasBody, Exchange& ex) {
  const bool streamed = request.bodySource != nullptr;
  if (request.method == "GET" && !streamed && request.body.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST") {
    // Plain POST (set by the body below), so a 301, 302 or 303 answer is
    // followed with a GET without the body; a custom method would be
    // repeated on the new address with no body at all.
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (streamed) {
    // The same request as with the bytes in memory (a POST body of known
    // length, under the request's own method); only where libcurl takes the
    // bytes from differs.
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.bodySource->size));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, OnReadBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &ex);
    // Only a streamed body gets the larger upload buffer. The receive
    // buffer stays at libcurl's default for every request: a read over TLS
    // brings one record of at most 16 KiB, so a larger one bought nothing.
    curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, OnSeekBody);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &ex);
  } else if (hasBody) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data() ? request.body.data() : "");
  }
}

// The request headers into `headers` (the user agent set on its own).
void SetHeaders(CURL* curl, const HttpRequest& request, bool hasBody, CurlHeaderList& headers) {
  bool hasContentType = false;
  for (const auto& h : request.headers) {
    if (helpers::ToLower(h.name) == "content-type") hasContentType = true;
    if (helpers::ToLower(h.name) == "user-agent") {
      curl_easy_setopt(curl, CURLOPT_USERAGENT, h.value.c_str());
      continue;
    }
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    headers.Append(line);
  }
  // A body sent without a content type of the caller's gets none, not a form type.
  if (hasBody && !hasContentType) headers.Append("Content-Type:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
}

// The failure of a finished transfer, sorted by kind (a proxy refusing the
// login, a broken connection, a body that could not be read or written, a
// reply too large); none when it succeeded.
std::optional<TransportFailure> FailureOf(CURL* curl, CURLcode code, const Exchange& ex, const char* errbuf,
                                          const HttpRequest& request, const std::string& op, bool secure) {
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  long tunnelStatus = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_CONNECTCODE, &tunnelStatus);
  // A proxy's refusal of the login: to the tunnel request, or as the reply
  // to a request it forwards.
  const long proxyRefusal = (code != CURLE_OK && (tunnelStatus == 407 || tunnelStatus == 401)) ? tunnelStatus
                            : (code == CURLE_OK && status == 407)                             ? status
                                                                                              : 0;
  if (proxyRefusal) {
    return TransportFailure{
        op + "proxy authentication failed (status " + std::to_string(proxyRefusal) + ")", TransportFault::ProxyAuth};
  }
  if (code != CURLE_OK) {
    TransportFailure failure;
    std::string cause = WithoutPasswords(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code)),
                                         request.url);
    failure.kind = FaultOf(code);
    if (ProxyUnusable(code, cause)) {
      // An address that does not parse is most often a password with an "@" or a "#".
      const bool unparsed = cause.starts_with("Unsupported proxy syntax");
      cause = "cannot use proxy: " + cause;
      if (unparsed) cause += " (reserved characters in a user name or password must be percent-encoded)";
      failure.kind = TransportFault::ProxyUnusable;
    } else if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_COULDNT_CONNECT) {
      // Through a proxy, the only connection libcurl makes is to the proxy:
      // what failed is the proxy, not the service.
      if (const std::string proxy = EnvironmentProxyFor(request.url); !proxy.empty()) {
        cause = "proxy " + RedactPassword(proxy) + ": " + cause;
      }
    }
    if (code == CURLE_TOO_MANY_REDIRECTS) cause = "stopped after 10 redirects";
    if (code == CURLE_UNSUPPORTED_PROTOCOL) cause = "unsupported protocol scheme: " + cause;
    if (code == CURLE_UNSUPPORTED_PROTOCOL && secure && StoppedAtPlainHttp(curl)) {
      cause = "redirect from https to http refused";
    }
    if (ex.sinkAborted) cause = "writing the reply body failed";
    if (ex.bodyUnreadable) {
      cause = "reading the request body failed";
      failure.kind = TransportFault::BodyUnreadable;
    }
    if (ex.tooLarge) {
      cause = ex.tooLarge;
      failure.kind = TransportFault::ReplyTooLarge;
    }
    failure.text = op + cause;
    failure.bodyStarted = ex.bodyStarted;
    // Bytes of request headers written: none means the service never saw the request.
    long sentBytes = 0;
    failure.requestSent = curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &sentBytes) == CURLE_OK && sentBytes > 0;
    return failure;
  }
  return std::nullopt;
}

}  // namespace

TransportResult CurlTransport::RoundTrip(const HttpRequest& request) {
  const std::string op = OpName(request.method) + " \"" + RedactPassword(request.url) + "\": ";
  for (const auto& h : request.headers) {
    if (HasLineBreak(h.name) || HasLineBreak(h.value) || h.name.empty()) {
      return std::unexpected(TransportFailure{op + "net/http: invalid header field value for \"" + h.name + "\"",
                                              TransportFault::InvalidHeader});
    }
  }

  CurlEasy handle = handles_->Take(OriginOf(request.url));
  if (!handle) return std::unexpected(TransportFailure{op + "could not create a connection handle"});
  CURL* curl = handle.get();
  Exchange ex;
  ex.request = &request;
  ex.curl = curl;
  char errbuf[CURL_ERROR_SIZE] = {0};

  const bool secure = helpers::ToLower(request.url.substr(0, 6)) == "https:";
  const bool hasBody = request.bodySource != nullptr || !request.body.empty() ||
                       (request.method != "GET" && request.method != "HEAD");
  SetConnection(curl, request, secure, handles_->share.get(), errbuf, stallLimit_);
  SetTlsOptions(curl, tls_);
  SetBody(curl, request, hasBody, ex);
  CurlHeaderList headers;
  SetHeaders(curl, request, hasBody, headers);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);

  CURLcode code = curl_easy_perform(curl);
  // An error reply cut at its bound ends the transfer early on purpose.
  if (code == CURLE_WRITE_ERROR && ex.bodyComplete) code = CURLE_OK;
  // After a failure the handle goes with its connections: one of them may be the broken one.
  if (auto failure = FailureOf(curl, code, ex, errbuf, request, op, secure)) return std::unexpected(*failure);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  ex.response.status = static_cast<int>(status);
  ex.response.statusLine = ReceivedStatusLine(ex.firstLine, ex.response.status);
  handles_->GiveBack(std::move(handle), OriginOf(request.url));
  return std::move(ex.response);
}

}  // namespace zentrova
