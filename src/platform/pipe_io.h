// Reading a pipe without ever blocking: how many bytes wait in it, and
// reads of at most that many. Also the blocking read and write of a thread
// that owns one end of a pipe.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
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

// One read that waits for data: the count read, 0 at the end of the stream.
// A read interrupted by a signal is retried.
std::expected<std::size_t, std::error_code> read_blocking(int fd, std::span<char> into);
// Writes all of `data`, waiting as needed. A reader that went away is the
// error EPIPE, never a signal that ends the application.
std::error_code write_all_blocking(int fd, std::string_view data);
// Writes all of `data` before `limit` has passed, never blocking longer:
// the descriptor is made non-blocking for good, and a write that is still
// partial at the limit is ETIMEDOUT. A reader that went away is EPIPE, as
// above.
std::error_code write_all_within(int fd, std::string_view data, std::chrono::milliseconds limit);
// Waits at most `timeout` until a read would not block: true when bytes
// wait or the writers have all gone, false at the time-out.
std::expected<bool, std::error_code> wait_readable(int fd, std::chrono::milliseconds timeout);

}  // namespace savrun::platform
