#include "platform/sha256.h"

#include <gtest/gtest.h>

#include "base/encoding.h"

namespace savrun::platform {
namespace {

using base::to_hex;

TEST(Sha256Digest, MatchesPublishedVectors) {
    EXPECT_EQ(to_hex(sha256_digest("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(to_hex(sha256_digest("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(to_hex(sha256_digest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
}  // namespace savrun::platform
