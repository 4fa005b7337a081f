#pragma once
// Small self-contained helpers of the emulator: digests, signatures, random
// identifiers, encodings, times and the service's name patterns.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace zemu::util {

// Incremental MD5 (through OpenSSL EVP).
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void Update(const void* data, size_t size);
  std::string HexDigest();  // finishes the digest; later calls return the same text

 private:
  EVP_MD_CTX* ctx_ = nullptr;
  std::string hex_;
};

std::string Md5Hex(std::string_view data);
std::string HmacSha256Hex(std::string_view key, std::string_view message);
// Compares two texts in time independent of where they differ.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

std::string RandomAlnum(size_t length);
std::string RandomHex(size_t bytes);

std::string ToLower(std::string_view text);
bool IsHex32(std::string_view text);
// Whole-text decimal integer (optional sign) within 64 bits.
std::optional<int64_t> ParseInt(std::string_view text);

// The segments of a path between its slashes, the leading one dropped:
// "/a//b/" gives "a", "", "b", "".
std::vector<std::string> SplitPath(std::string_view path);

// "host:port", an IPv6 address in brackets: "[::1]:8443".
std::string HostPort(std::string_view host, int port);

std::string PercentEncodeSegment(std::string_view text);
std::string PercentDecode(std::string_view text, bool plusAsSpace);
std::optional<std::string> Base64Decode(std::string_view text);

// Keeps a connection silent for `ms` milliseconds: returns earlier when the
// peer hangs up or `keepGoing` turns false.
void StallConnection(int fd, int ms, const std::atomic<bool>& keepGoing);

int64_t NowSeconds();
// The time `seconds` from now, held at the ends of the 64-bit range instead
// of wrapping around (a link valid for "ever" must not be born expired).
int64_t SecondsFromNow(int64_t seconds);
// "2026-12-20 10:00:00 UTC"
std::string FormatUtc(int64_t epochSeconds);
// The same as an HTTP date (IMF-fixdate), for Last-Modified.
std::string HttpDate(int64_t epochSeconds);

// The service's name patterns: "%" any run of characters, "_" exactly one
// character (a UTF-8 code point), a backslash makes the next character
// literal ("\_" an underscore, "\%" a percent sign, "\\" a backslash).
bool LikeMatch(std::string_view pattern, std::string_view name, bool caseSensitive);

}  // namespace zemu::util
