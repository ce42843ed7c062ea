// SHA-256 of bytes in memory.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace savrun::platform {

using Sha256 = std::array<std::uint8_t, 32>;

// SHA-256 of the whole input.
Sha256 sha256_digest(std::string_view bytes);

}  // namespace savrun::platform
