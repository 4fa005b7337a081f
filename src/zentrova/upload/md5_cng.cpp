// The MD5 digest from Windows' own cryptography (CNG).
#include <windows.h>
// windows.h first: bcrypt.h uses its types.
#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "zentrova/upload/md5.h"

namespace zentrova {

namespace {

// The algorithm provider, opened once for the process; CNG lets threads
// make hashes from one provider at the same time.
BCRYPT_ALG_HANDLE Md5Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_MD5_ALGORITHM, nullptr, 0))) return BCRYPT_ALG_HANDLE{};
    return handle;
  }();
  return provider;
}

}  // namespace

struct Md5::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
  }
};

Md5::Md5() : state_(std::make_unique<State>()) {
  BCRYPT_ALG_HANDLE provider = Md5Provider();
  ok_ = provider && BCRYPT_SUCCESS(BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Md5::~Md5() = default;

void Md5::Update(const char* data, size_t size) {
  // BCryptHashData takes at most ULONG_MAX bytes a call.
  while (ok_ && size > 0) {
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, ULONG_MAX));
    ok_ = BCRYPT_SUCCESS(BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data)), piece, 0));
    data += piece;
    size -= piece;
  }
}

bool Md5::Finish(Digest& digest) {
  return BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
}

}  // namespace zentrova
