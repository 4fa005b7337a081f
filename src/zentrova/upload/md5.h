#pragma once
// MD5 digests of upload chunks, fed in one piece or in many.

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "helpers/error.h"

namespace zentrova {

class Md5 {
 public:
  Md5();
  void Update(const char* data, size_t size);
  // The digest of everything given, as 32 lower-case hexadecimal digits.
  helpers::Result<std::string> HexDigest();

 private:
  struct FreeContext {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, FreeContext> ctx_;
  bool ok_ = false;
};

// The MD5 digest of the bytes as 32 lower-case hexadecimal digits.
helpers::Result<std::string> md5Hex(std::string_view bytes);

}  // namespace zentrova
