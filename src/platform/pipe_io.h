// Reading a pipe without ever blocking: how many bytes wait in it, and
// reads of at most that many.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <system_error>

namespace savrun::platform {

// Reads on the descriptor return at once from now on.
std::error_code set_nonblocking(int fd);
// The bytes waiting in the pipe now. A pipe whose writers have all gone and
// that holds nothing more answers 0, not an error.
std::expected<std::size_t, std::error_code> bytes_waiting(int fd);
// One read into `into`: the count read, 0 at the end of the stream or when
// nothing waits.
std::expected<std::size_t, std::error_code> read_waiting(int fd, std::span<char> into);

}  // namespace savrun::platform
