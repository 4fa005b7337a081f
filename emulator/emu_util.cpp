/*
 * Converts and checks text and bytes for the rest of the emulator: hashes, random identifiers,
 * path and percent coding, Base64, times and name patterns. The functions keep no shared state;
 * only an Md5 object carries state between calls, from its Updates to its HexDigest. Malformed
 * input comes back as an empty optional from ParseInt and Base64Decode, or is kept as it stands by
 * PercentDecode and CodePoints, while a failing random source or MD5 setup throws.
 */
#include "emu_util.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <poll.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zemu::util {

namespace {

std::string ToHex(const unsigned char* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  return out;
}

void RandomBytes(unsigned char* out, size_t size) {
  // Throws rather than hand back a buffer that was not filled, since the signing secret is made
  // from these bytes.
  if (RAND_bytes(out, static_cast<int>(size)) != 1) throw std::runtime_error("random source failed");
}

}  // namespace

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) throw std::runtime_error("MD5 unavailable");
}

Md5::~Md5() { EVP_MD_CTX_free(ctx_); }

void Md5::Update(const void* data, size_t size) {
  // A non-empty hex_ marks the digest as finished; bytes that come later are ignored, since the
  // context cannot take more after its final step.
  if (hex_.empty() && size > 0) EVP_DigestUpdate(ctx_, data, size);
}

std::string Md5::HexDigest() {
  if (hex_.empty()) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, digest, &len);
    hex_ = ToHex(digest, len);
  }
  return hex_;
}

std::string Md5Hex(std::string_view data) {
  Md5 md5;
  md5.Update(data.data(), data.size());
  return md5.HexDigest();
}

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &len);
  return ToHex(out, len);
}

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp needs equal sizes, so a different length is answered here at once.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string RandomAlnum(size_t length) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(length);
  // A round draws 64 bytes and may lose some to the rejection below, so rounds repeat until the
  // length is reached. Bytes 248 to 255 would otherwise favour the first eight letters.
  while (out.size() < length) {
    unsigned char buf[64];
    RandomBytes(buf, sizeof buf);
    for (unsigned char c : buf) {
      if (c >= 248) continue;  // 248 = 4 * 62: keeps the choice uniform
      out.push_back(alphabet[c % 62]);
      if (out.size() == length) break;
    }
  }
  return out;
}

// The text has two digits per byte: RandomHex(32) gives 64 characters.
std::string RandomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  RandomBytes(buf.data(), buf.size());
  return ToHex(buf.data(), buf.size());
}

std::string ToLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsHex32(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

std::optional<int64_t> ParseInt(std::string_view text) {
  // from_chars takes a minus sign but no plus, so the plus is removed first. Trailing text and
  // overflow both give no value.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string PercentEncodeSegment(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so bytes above 127 stay positive for the digit lookup: é becomes "%C3%A9". A slash
  // becomes "%2F", so the text stays one segment.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 1;
  if (path.empty() || path[0] != '/') start = 0;
  // "<=" rather than "<" yields the empty segment after a trailing slash: for "/a/" the last round
  // starts at 3, the size. An empty path gives one empty segment.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::string PercentDecode(std::string_view text, bool plusAsSpace) {
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie within the text; otherwise, or when one is not hexadecimal, the "%" is
    // kept literally. Output is not decoded again: "%2541" gives "%41".
    if (c == '%' && i + 2 < text.size()) {
      int hi = hexValue(text[i + 1]);
      int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusAsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  bool padding = false;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    if (c == '=') {
      padding = true;
      continue;
    }
    if (padding) return std::nullopt;  // data after padding
    int v = value(c);
    if (v < 0) return std::nullopt;
    // Old bits may leave acc at the top; only the low ones not yet written matter. "TWE=" counts
    // 6, then 12 bits (one byte out, 4 left), then 10 (a second byte, 2 spare bits dropped).
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (bits >= 6) return std::nullopt;  // a lone sextet cannot end valid input
  return out;
}

void StallConnection(int fd, int ms, const std::atomic<bool>& keepGoing) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (keepGoing.load() && std::chrono::steady_clock::now() < end) {
    // Only the hang-up is asked for, so request bytes still waiting do not end the stall. With no
    // descriptor the loop just sleeps in slices.
    pollfd peer{fd, POLLRDHUP, 0};
    // A slice at a time, so a stopping emulator is not held up.
    if (fd >= 0 && ::poll(&peer, 1, 50) > 0 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) return;
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t SecondsFromNow(int64_t seconds) {
  int64_t at = 0;
  if (!__builtin_add_overflow(NowSeconds(), seconds, &at)) return at;
  return seconds > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

namespace {

std::string FormatTime(int64_t epochSeconds, const char* format) {
  std::time_t t = static_cast<std::time_t>(epochSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace

std::string FormatUtc(int64_t epochSeconds) { return FormatTime(epochSeconds, "%Y-%m-%d %H:%M:%S UTC"); }

std::string HttpDate(int64_t epochSeconds) { return FormatTime(epochSeconds, "%a, %d %b %Y %H:%M:%S GMT"); }

namespace {

// Splits UTF-8 text into code points; an invalid byte stands for itself.
std::vector<uint32_t> CodePoints(std::string_view text) {
  std::vector<uint32_t> out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra > 0 && i + extra < text.size()) {
      bool valid = true;
      // Takes the payload bits of the lead byte: 5, 4 or 3 of them for 1, 2 or 3 following bytes.
      // C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
      uint32_t cp = c & (0x3F >> extra);
      for (size_t k = 1; k <= extra; ++k) {
        unsigned char cc = static_cast<unsigned char>(text[i + k]);
        if ((cc & 0xC0) != 0x80) {
          valid = false;
          break;
        }
        cp = (cp << 6) | (cc & 0x3F);
      }
      if (valid) {
        out.push_back(cp);
        i += extra + 1;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

uint32_t Fold(uint32_t cp, bool caseSensitive) {
  // Only ASCII letters fold; É and é stay different whatever the flag.
  if (!caseSensitive && cp >= 'A' && cp <= 'Z') return cp - 'A' + 'a';
  return cp;
}

}  // namespace

bool LikeMatch(std::string_view pattern, std::string_view name, bool caseSensitive) {
  // Tokens: -1 any run, -2 any one, otherwise a literal code point.
  std::vector<int64_t> tokens;
  std::vector<uint32_t> pcs = CodePoints(pattern);
  for (size_t i = 0; i < pcs.size(); ++i) {
    uint32_t c = pcs[i];
    // An escaped character becomes a plain token, 0 or above, so "\%" cannot be taken for a
    // wildcard. A backslash at the very end has nothing to escape and stands for itself.
    if (c == '\\' && i + 1 < pcs.size()) {
      tokens.push_back(Fold(pcs[++i], caseSensitive));
    } else if (c == '%') {
      if (tokens.empty() || tokens.back() != -1) tokens.push_back(-1);
    } else if (c == '_') {
      tokens.push_back(-2);
    } else {
      tokens.push_back(Fold(c, caseSensitive));
    }
  }
  std::vector<uint32_t> s = CodePoints(name);
  for (auto& c : s) c = Fold(c, caseSensitive);
  // Greedy matching with backtracking to the last "%": O(n*m) at worst.
  size_t si = 0, ti = 0, starT = SIZE_MAX, starS = 0;
  while (si < s.size()) {
    if (ti < tokens.size() && (tokens[ti] == -2 || (tokens[ti] >= 0 && static_cast<uint32_t>(tokens[ti]) == s[si]))) {
      ++si;
      ++ti;
    } else if (ti < tokens.size() && tokens[ti] == -1) {
      starT = ti++;
      starS = si;
    } else if (starT != SIZE_MAX) {
      // Lets the last "%" swallow one more character and retries behind it. For "%ab" on "aab" the
      // "b" fails at position 1, the name resumes there and both letters match.
      ti = starT + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (ti < tokens.size() && tokens[ti] == -1) ++ti;
  // The name is used up; a match needs the same of the pattern, apart from trailing "%" tokens.
  return ti == tokens.size();
}

std::string HostPort(std::string_view host, int port) {
  std::string out = host.find(':') != std::string_view::npos ? "[" + std::string(host) + "]" : std::string(host);
  return out + ":" + std::to_string(port);
}

}  // namespace zemu::util
