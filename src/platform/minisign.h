// Signatures made with minisign (Ed25519), checked while the signed bytes
// arrive: the public key, the signature file, and a check fed piece by
// piece. Both texts may come wrapped once more in base64, as release
// manifests carry them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace savrun::platform {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};
};

// The key line of a ".pub" file, or the whole file.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// A whole ".minisig" file: untrusted comment, signature, trusted comment,
// global signature. Only prehashed signatures ("ED": the BLAKE2b-512 of the
// bytes is signed), minisign's default, are taken.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Fed the signed bytes in order; `finish` verifies the signature of the
// bytes and the global signature over the trusted comment.
class MinisignCheck {
public:
    MinisignCheck(MinisignPublicKey key, MinisignSignature signature);
    ~MinisignCheck();
    MinisignCheck(const MinisignCheck&) = delete;
    MinisignCheck& operator=(const MinisignCheck&) = delete;

    void update(std::string_view piece);
    // The failure is a plain Spanish text.
    Result<void> finish();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace savrun::platform
