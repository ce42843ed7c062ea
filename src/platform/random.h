// Bytes from the operating system's random generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

namespace savrun::platform {

// Fills all of out; fails only when the system has no generator to give.
std::error_code fill_random(std::span<std::uint8_t> out);

// `count` random bytes for ids and one-time secrets. Never fails: when the
// system call is missing, the standard library's device reads the same
// kernel source another way.
std::vector<std::uint8_t> random_bytes(std::size_t count);

}  // namespace savrun::platform
