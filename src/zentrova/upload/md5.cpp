/*
 * Wraps an OpenSSL digest context whose failures are remembered in one flag, so callers feed data
 * unchecked and learn of any error from HexDigest.
 */
#include "zentrova/upload/md5.h"

#include "helpers/strings.h"

namespace zentrova {

Md5::Md5() : ctx_(EVP_MD_CTX_new()) { ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_md5(), nullptr) == 1; }

void Md5::Update(const char* data, size_t size) {
  // Once a step has failed, or the digest was taken, the short-circuit keeps later calls away from
  // the context, which may be null.
  ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data, size) == 1;
}

helpers::Result<std::string> Md5::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1) {
    return helpers::Fail("computing the MD5 digest of a chunk failed");
  }
  ok_ = false;  // finished: a context gives one digest
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) helpers::AppendHex(out, digest[i], 2);
  return out;
}

helpers::Result<std::string> md5Hex(std::string_view bytes) {
  Md5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.HexDigest();
}

}  // namespace zentrova
