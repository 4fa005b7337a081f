// The MD5 digest of each backend (OpenSSL on Linux, CNG on Windows) against
// the published test vectors of the algorithm, fed whole and in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "zentrova/upload/md5.h"

namespace {

struct Vector {
  std::string input;
  const char* digest;
};

const Vector kVectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, PublishedVectorsWholeAndInPieces) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.input);
    auto whole = zentrova::md5Hex(v.input);
    ASSERT_TRUE(whole.has_value()) << whole.error().message();
    EXPECT_EQ(*whole, v.digest);
    // Pieces of 1, 3 and 64 bytes: the state carries over between calls.
    for (size_t piece : {size_t{1}, size_t{3}, size_t{64}}) {
      zentrova::Md5 md5;
      for (size_t at = 0; at < v.input.size(); at += piece) {
        md5.Update(v.input.data() + at, std::min(piece, v.input.size() - at));
      }
      auto pieces = md5.HexDigest();
      ASSERT_TRUE(pieces.has_value()) << pieces.error().message();
      EXPECT_EQ(*pieces, v.digest) << "pieces of " << piece;
    }
  }
}

TEST(Md5, AStateGivesOneDigest) {
  zentrova::Md5 md5;
  md5.Update("abc", 3);
  ASSERT_TRUE(md5.HexDigest().has_value());
  auto again = md5.HexDigest();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "computing the MD5 digest of a chunk failed");
}

}  // namespace
