#pragma once
// MD5 digests of upload chunks, fed in one piece or in many. The digest
// comes from the system's cryptography: OpenSSL on Linux (md5_openssl.cpp),
// CNG on Windows (md5_cng.cpp).

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "helpers/error.h"

namespace zentrova {

class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void Update(const char* data, size_t size);
  // The digest of everything given, as 32 lower-case hexadecimal digits.
  helpers::Result<std::string> HexDigest();

 private:
  using Digest = std::array<unsigned char, 16>;
  // The backend's hashing state; ends the digest into `digest`, false when
  // the backend failed.
  struct State;
  bool Finish(Digest& digest);

  std::unique_ptr<State> state_;
  bool ok_ = false;
};

// The MD5 digest of the bytes as 32 lower-case hexadecimal digits.
helpers::Result<std::string> md5Hex(std::string_view bytes);

}  // namespace zentrova
