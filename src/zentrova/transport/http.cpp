#include "zentrova/transport/http.h"

#include <algorithm>
#include <bit>
#include <new>

#include "helpers/strings.h"
#include "helpers/terminal/output.h"
#include "zentrova/transport/curl_handles.h"

namespace zentrova {

void HttpRequest::SetHeader(const std::string& name, const std::string& value) {
  std::string lower = helpers::ToLower(name);
  for (auto& h : headers) {
    if (helpers::ToLower(h.name) == lower) {
      h.value = value;
      return;
    }
  }
  headers.push_back({name, value});
}

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  std::string lower = helpers::ToLower(name);
  for (const auto& h : headers) {
    if (helpers::ToLower(h.name) == lower) return h.value;
  }
  return std::nullopt;
}

BodyGrowth AppendReplyBody(std::string& body, std::string_view block, int status) {
  const bool success = status >= 200 && status <= 299;
  const size_t limit = success ? kMaxReplyBody : kMaxErrorReplyBody;
  const size_t room = limit - std::min(limit, body.size());
  if (success && block.size() > room) return BodyGrowth::TooLarge;
  const std::string_view kept = block.substr(0, room);
  try {
    const size_t needed = body.size() + kept.size();
    if (needed > body.capacity()) body.reserve(std::min(std::bit_ceil(needed), limit));
    body.append(kept);
  } catch (const std::bad_alloc&) {
    return BodyGrowth::NoMemory;
  }
  return !success && body.size() >= limit ? BodyGrowth::Complete : BodyGrowth::Kept;
}

namespace {
const char* StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}
}  // namespace

std::string StatusLine(int status) {
  std::string text = StatusText(status);
  std::string line = std::to_string(status);
  if (!text.empty()) line += " " + text;
  return line;
}

std::string ReceivedStatusLine(std::string_view firstLine, int status) {
  // "HTTP/1.1 503 Slow Down": the version, the code, then the reason, if any.
  std::string_view rest = firstLine;
  const size_t afterVersion = rest.find(' ');
  rest = afterVersion == std::string_view::npos ? std::string_view() : rest.substr(afterVersion + 1);
  const size_t afterCode = rest.find(' ');
  std::string_view reason = afterCode == std::string_view::npos ? std::string_view() : rest.substr(afterCode + 1);
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\t')) reason.remove_suffix(1);
  if (reason.empty()) return StatusLine(status);
  if (reason.size() > kMaxReasonBytes) {
    reason = reason.substr(0, kMaxReasonBytes);
    // Not the first bytes of a character whose rest was cut off.
    size_t keep = reason.size();
    size_t lead = keep;
    while (lead > 0 && (static_cast<unsigned char>(reason[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead > 0) {
      const auto first = static_cast<unsigned char>(reason[lead - 1]);
      const size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
      if (keep - (lead - 1) < length) keep = lead - 1;
    }
    reason = reason.substr(0, keep);
  }
  return std::to_string(status) + " " + helpers::ReplaceControlCharacters(reason);
}

std::optional<UrlOrigin> ParseOrigin(const std::string& url) {
  CurlUrl u{curl_url()};
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = UrlPart(u.get(), CURLUPART_SCHEME);
  auto host = UrlPart(u.get(), CURLUPART_HOST);
  auto port = UrlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return UrlOrigin{helpers::ToLower(*scheme), helpers::ToLower(*host), std::atoi(port->c_str())};
}

std::string RedactPassword(const std::string& url) {
  // scheme://user:password@host... -> scheme://user:xxxxx@host...
  size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return url;
  size_t authorityStart = schemeEnd + 3;
  size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  std::string authority = url.substr(authorityStart, authorityEnd == std::string::npos ? std::string::npos
                                                                                       : authorityEnd - authorityStart);
  size_t at = authority.rfind('@');
  if (at == std::string::npos) return url;
  size_t colon = authority.find(':');
  if (colon == std::string::npos || colon > at) return url;
  std::string redacted = authority.substr(0, colon + 1) + "xxxxx" + authority.substr(at);
  return url.substr(0, authorityStart) + redacted +
         (authorityEnd == std::string::npos ? std::string() : url.substr(authorityEnd));
}

std::string RedactUserInfoOf(std::string text, std::string_view address) {
  const size_t schemeEnd = address.find("://");
  const size_t start = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos || at < start) return text;
  const std::string_view userInfo = address.substr(start, at - start);
  const size_t colon = userInfo.find(':');
  if (colon == std::string_view::npos) return text;  // a user name alone, no password
  const std::string shown = std::string(userInfo.substr(0, colon)) + ":xxxxx@";
  const std::string secret = std::string(userInfo) + "@";
  for (size_t pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + shown.size())) {
    text.replace(pos, secret.size(), shown);
  }
  return text;
}

}  // namespace zentrova
