// Bytes from the operating system's random generator.
#pragma once

#include <cstdint>
#include <span>
#include <system_error>

namespace savrun::platform {

// Fills all of out; fails only when the system has no generator to give.
std::error_code fill_random(std::span<std::uint8_t> out);

}  // namespace savrun::platform
