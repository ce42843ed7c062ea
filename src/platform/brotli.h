// Brotli streams, as the front end's files are packed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace savrun::platform {

// The bytes of one complete Brotli stream that must decode to exactly
// `length` bytes; none when it does not.
std::optional<std::string> brotli_decode(std::string_view data, std::size_t length);

}  // namespace savrun::platform
