#include "platform/sha256.h"

#include <gtest/gtest.h>

#include <string>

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

// A short input and a long one go through different engines; the pieces of
// a stream through the long one's: every way gives the same digest.
TEST(Sha256Digest, ShortLongAndStreamedInputsAgree) {
    const std::string million(1'000'000, 'a');
    EXPECT_EQ(to_hex(sha256_digest(million)), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    for (std::size_t size : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1, std::size_t{3} << 20}) {
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) >> 3);
        Sha256Hasher hasher;
        for (std::size_t at = 0; at < size; at += 65'537) hasher.update(std::string_view(bytes).substr(at, 65'537));
        EXPECT_EQ(to_hex(sha256_digest(bytes)), to_hex(hasher.finish())) << size;
    }
    Sha256Hasher empty;
    EXPECT_EQ(to_hex(empty.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace savrun::platform
