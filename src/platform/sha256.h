// SHA-256 of bytes in memory, whole or fed piece by piece.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace savrun::platform {

using Sha256 = std::array<std::uint8_t, 32>;

// SHA-256 of the whole input.
Sha256 sha256_digest(std::string_view bytes);

// SHA-256 of a stream of pieces (a download hashed as it arrives).
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void update(std::string_view bytes);
    // The digest of everything fed; the hasher is spent afterwards.
    Sha256 finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace savrun::platform
