// A FIFO in the place of a file the program reads, and a bounded wait for a
// reader of it: a reader that blocks is released (a writer opens and closes
// the FIFO) so that the test can fail instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

namespace savrun::account::test_fifo {

inline bool make_fifo(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// Runs `read` on a thread of its own; its answer, or none when it still
// waited after `limit` (it was released then).
template <class Read>
auto within(const std::filesystem::path& fifo, std::chrono::milliseconds limit, Read read)
    -> std::optional<decltype(read())> {
    std::promise<decltype(read())> promise;
    auto answer = promise.get_future();
    std::thread reader([&] { promise.set_value(read()); });
    if (answer.wait_for(limit) != std::future_status::ready) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
        reader.join();
        return std::nullopt;
    }
    reader.join();
    return answer.get();
}

}  // namespace savrun::account::test_fifo
