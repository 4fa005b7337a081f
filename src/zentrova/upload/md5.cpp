/*
 * Turns the backend's 16 digest bytes into hexadecimal text; a failure in set-up or hashing is
 * kept in ok_ and surfaces in HexDigest().
 */
#include "zentrova/upload/md5.h"

#include "helpers/strings.h"

namespace zentrova {

helpers::Result<std::string> Md5::HexDigest() {
  Digest digest{};
  if (!ok_ || !Finish(digest)) return helpers::Fail("computing the MD5 digest of a chunk failed");
  ok_ = false;  // finished: a state gives one digest
  std::string out;
  out.reserve(digest.size() * 2);
  // Two digits per byte keep leading zeros: 10 becomes 0a, not a.
  for (unsigned char byte : digest) helpers::AppendHex(out, byte, 2);
  return out;
}

helpers::Result<std::string> md5Hex(std::string_view bytes) {
  Md5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.HexDigest();
}

}  // namespace zentrova
