// The MD5 digest from OpenSSL's EVP interface.
#include <openssl/evp.h>

#include "zentrova/upload/md5.h"

namespace zentrova {

struct Md5::State {
  struct FreeContext {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
  };
  std::unique_ptr<EVP_MD_CTX, FreeContext> ctx{EVP_MD_CTX_new()};
};

Md5::Md5() : state_(std::make_unique<State>()) {
  // A failed allocation or initialisation leaves ok_ false; HexDigest() is what reports it.
  ok_ = state_->ctx && EVP_DigestInit_ex(state_->ctx.get(), EVP_md5(), nullptr) == 1;
}

Md5::~Md5() = default;

void Md5::Update(const char* data, size_t size) {
  // ok_ is tested first, so after one failure no later piece reaches the context.
  ok_ = ok_ && EVP_DigestUpdate(state_->ctx.get(), data, size) == 1;
}

bool Md5::Finish(Digest& digest) {
  unsigned int length = 0;
  // A digest of any length but 16 bytes counts as a failure.
  return EVP_DigestFinal_ex(state_->ctx.get(), digest.data(), &length) == 1 && length == digest.size();
}

}  // namespace zentrova
