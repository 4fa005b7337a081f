// The client object and the request helpers every operation sends through.
#include <thread>

#include "helpers/json/json_text.h"
#include "helpers/platform/platform.h"
#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "zentrova/transport/curl_handles.h"
#include "zentrova/transport/reply_decode.h"
#include "zentrova/ztvclient.h"

namespace zentrova {

using helpers::Fail;
using helpers::Sprintf;

ZTVClient::ZTVClient(const std::string& serverURL, std::shared_ptr<HttpTransport> transport, RetrySettings retry,
                     RetryingClient::Sleeper sleep)
    : BaseURL("https://" + serverURL), transport_(std::move(transport)) {
  Pause = sleep ? sleep : [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  Client = std::make_shared<RetryingClient>(transport_, retry, std::move(sleep));
}

void ZTVClient::SetRetrySleeper(RetryingClient::Sleeper sleep) {
  Client = std::make_shared<RetryingClient>(transport_, Client->settings(), std::move(sleep));
}

std::unique_ptr<ZTVClient> NewZTVClient(const std::string& serverURL) {
  return std::make_unique<ZTVClient>(serverURL, std::make_shared<CurlTransport>());
}

namespace {

// "content-type" -> "Content-Type"; names with characters outside a token stay as given.
std::string CanonicalHeaderName(const std::string& name) {
  for (char c : name) {
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!token) return name;
  }
  std::string out = name;
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

// The reason an address cannot make a request, or nothing.
std::optional<std::string> InvalidUrl(const std::string& url) {
  CurlUrl u{curl_url()};  // a null handle makes curl_url_set fail, with its own reason
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_OK) return std::nullopt;
  return Sprintf("parse \"%s\": %s", RedactPassword(url).c_str(), curl_url_strerror(rc));
}

bool ValidMethod(const std::string& method) {
  if (method.empty()) return false;
  for (char c : method) {
    if (c <= ' ' || c >= 127 || std::string_view("()<>@,;:\\\"/[]?={}").find(c) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> CannotBuild(const std::string& method, const std::string& url) {
  if (!ValidMethod(method)) return Sprintf("net/http: invalid method \"%s\"", method.c_str());
  return InvalidUrl(url);
}

}  // namespace

std::string ZTVClient::webAddress(const std::string& path) const { return RedactPassword(BaseURL) + path; }

void ZTVClient::setPostHeaders(HttpRequest& request) const {
  request.SetHeader("User-Agent", UserAgent);
  if (!AuthKey.empty()) {
    // The key goes only to the service itself, never to storage or other hosts.
    auto target = ParseOrigin(request.url);
    auto own = ParseOrigin(BaseURL);
    if (target && own && *target == *own) request.SetHeader("Authorization", "Key " + AuthKey);
  }
  request.SetHeader("Content-Type", "application/json");
}

Result<HttpResponse> ZTVClient::send(const HttpRequest& request) const {
  auto reply = Client->Do(request);
  if (!reply && Client->Stopped()) {
    // A login the proxy refused would be refused for every request that
    // follows, and each refusal counts against the user's proxy account:
    // the command stops, whatever this request met, with the refusal as
    // its one error.
    return std::unexpected(Error("request failed: " + Client->StopError(), helpers::ErrorKind::Stop));
  }
  return reply;
}

Result<HttpResponse> ZTVClient::Do(const HttpRequest& request) const {
  // An address that cannot make a request (an empty or malformed one from
  // the service) would fail the same way on every attempt.
  if (auto why = CannotBuild(request.method, request.url)) return Fail("cannot build request: " + *why);
  return send(request);
}

Result<std::string> ZTVClient::makeRequestWithHeaders(const std::string& requestType, const std::string& url,
                                                      const std::vector<HttpHeader>* headers,
                                                      std::string_view data) const {
  HttpRequest request;
  request.body = data;
  return sendWithHeaders(request, requestType, url, headers);
}

Result<std::string> ZTVClient::makeRequestWithHeaders(const std::string& requestType, const std::string& url,
                                                      const std::vector<HttpHeader>* headers,
                                                      const BodySource& body) const {
  HttpRequest request;
  request.bodySource = &body;
  return sendWithHeaders(request, requestType, url, headers);
}

Result<std::string> ZTVClient::sendWithHeaders(HttpRequest& request, const std::string& requestType,
                                               const std::string& url,
                                               const std::vector<HttpHeader>* headers) const {
  if (auto why = CannotBuild(requestType, url)) return Fail("failed to create request: " + *why);
  request.method = requestType;
  request.url = url;
  if (headers && !headers->empty()) {
    for (const auto& h : *headers) request.SetHeader(CanonicalHeaderName(h.name), h.value);
  } else {
    setPostHeaders(request);
  }
  auto reply = send(request);
  if (!reply) return helpers::Wrap("request failed: ", reply.error());
  if (reply->status >= 200 && reply->status <= 299) return std::move(reply->body);
  std::string message = parseErrorMessage(reply->body);
  // The service's message is printed inside the tool's own error line: on
  // the terminal its line breaks and TABs could start a line that passes
  // for the tool's. JSON output escapes them, so they stay there.
  if (!JsonResponse) message = helpers::ReplaceControlCharacters(message);
  return Fail(Sprintf("API error (status %d): %s", reply->status, message.c_str()));
}

Result<std::string> ZTVClient::makeRequest(const std::string& requestType, const std::string& url,
                                           std::string_view data) const {
  return makeRequestWithHeaders(requestType, url, nullptr, data);
}

Result<nlohmann::json> ZTVClient::makeGetJSON(const std::string& url) const {
  auto body = makeRequest("GET", url, {});
  if (!body) return std::unexpected(body.error());
  // The decoder's own message; badly encoded text inside strings reads as
  // U+FFFD, as in every other reply.
  return ParseReply(*body);
}

FailReply ZTVClient::makeRequestFail(const std::string& requestType, const std::string& url,
                                     std::string_view data) const {
  FailReply out;
  if (auto why = CannotBuild(requestType, url)) {
    out.error = Error("request failed: " + *why);
    return out;
  }
  HttpRequest request;
  request.method = requestType;
  request.url = url;
  request.body = data;
  setPostHeaders(request);
  auto reply = send(request);
  if (!reply) {
    out.error = reply.error().stops() ? reply.error() : Error("request failed: " + reply.error().message());
    return out;
  }
  out.status = reply->status;
  out.body = std::move(reply->body);
  out.earlierAttemptLost = reply->earlierAttemptLost;
  if (out.status < 200 || out.status > 299) {
    out.error = Error(Sprintf("%s Request to '%s' failed with status %s. For 4xx status, check that the provided id "
                              "and auth-key are still valid.\n",
                              requestType.c_str(), RedactPassword(url).c_str(), reply->statusLine.c_str()));
  }
  return out;
}

std::string parseErrorMessage(std::string_view responseBody) {
  const auto decoded = helpers::DecodeJSON(responseBody);
  if (decoded && decoded->is_null()) return "An unknown error occurred.";  // the literal null decodes to an empty reply
  if (!decoded || !decoded->is_object()) return "Failed to parse error response.";
  const nlohmann::json& value = *decoded;
  const nlohmann::json* error = helpers::FindMemberCI(value, "error");
  if (!error || error->is_null()) return "An unknown error occurred.";
  if (!error->is_object()) return "Failed to parse error response.";
  // A member of the wrong type makes the whole reply undecodable.
  const nlohmann::json* code = helpers::FindMemberCI(*error, "code");
  if (code && !code->is_null() && !code->is_string()) return "Failed to parse error response.";
  const nlohmann::json* statusCode = helpers::FindMemberCI(*error, "statusCode");
  if (statusCode && !statusCode->is_null() && !statusCode->is_number_integer()) {
    return "Failed to parse error response.";
  }
  const nlohmann::json* message = helpers::FindMemberCI(*error, "message");
  if (message && !message->is_null() && !message->is_string()) return "Failed to parse error response.";
  if (message && message->is_string() && !message->get<std::string>().empty()) return message->get<std::string>();
  return "An unknown error occurred.";
}

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Percent-encodes every byte but the unreserved ones (all of them when
// `everything`); a space as "+" when `spaceAsPlus`.
std::string percentEncode(std::string_view text, bool spaceAsPlus, bool everything = false) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (!everything && isUnreserved(c)) {
      out += static_cast<char>(c);
    } else if (spaceAsPlus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      helpers::AppendHex(out, c, 2, true);
    }
  }
  return out;
}

}  // namespace

std::string QueryEscape(std::string_view text) { return percentEncode(text, true); }

std::string PathEscape(std::string_view segment) {
  // "." and ".." would name the current or the parent path instead of a value.
  const bool onlyDots = !segment.empty() && segment.find_first_not_of('.') == std::string_view::npos;
  return percentEncode(segment, false, onlyDots);
}

std::string EncodeQuery(const QueryParams& params) {
  std::string out;
  for (const auto& [name, values] : params) {  // std::map keeps names in byte order
    for (const auto& value : values) {
      if (!out.empty()) out += '&';
      out += QueryEscape(name) + "=" + QueryEscape(value);
    }
  }
  return out;
}

Result<std::string> PathUnescape(std::string_view segment) {
  const auto hex = helpers::HexDigitValue;
  std::string out;
  for (size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out += segment[i];
      continue;
    }
    if (i + 2 >= segment.size() || hex(segment[i + 1]) < 0 || hex(segment[i + 2]) < 0) {
      std::string bad(segment.substr(i, std::min<size_t>(3, segment.size() - i)));
      return Fail("invalid URL escape \"" + bad + "\"");
    }
    out += static_cast<char>(hex(segment[i + 1]) * 16 + hex(segment[i + 2]));
    i += 2;
  }
  return out;
}

}  // namespace zentrova
