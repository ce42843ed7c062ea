// Waiting on a pipe and writing to one whose reader has gone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/pipe_io.h"
#include "platform/unique_fd.h"

namespace savrun::platform {
namespace {

struct Pipe {
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
    }
    UniqueFd read_end;
    UniqueFd write_end;
};

TEST(PipeIo, WaitReadableTellsBytesAndTheEndFromATimeOut) {
    Pipe pipe;
    EXPECT_EQ(wait_readable(pipe.read_end.get(), std::chrono::milliseconds(50)), false);
    EXPECT_FALSE(write_all_blocking(pipe.write_end.get(), "line\n"));
    EXPECT_EQ(wait_readable(pipe.read_end.get(), std::chrono::milliseconds(50)), true);
    char buffer[16];
    ASSERT_EQ(read_waiting(pipe.read_end.get(), buffer), 5u);
    pipe.write_end.reset();
    EXPECT_EQ(wait_readable(pipe.read_end.get(), std::chrono::milliseconds(50)), true);
    EXPECT_EQ(read_waiting(pipe.read_end.get(), buffer), 0u);
}

TEST(PipeIo, AWriteToAPipeWithoutReaderFailsWithoutASignal) {
    Pipe pipe;
    pipe.read_end.reset();
    // SIGPIPE is not ignored in this process: a signal would end the test.
    EXPECT_EQ(write_all_blocking(pipe.write_end.get(), "lost\n").value(), EPIPE);
    EXPECT_EQ(write_all_blocking(pipe.write_end.get(), "again\n").value(), EPIPE);
}

TEST(PipeIo, AWriteWithinALimitEndsByItWhenTheReaderStops) {
    using namespace std::chrono_literals;
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.write_end.get(), F_SETPIPE_SZ, 4096), 4096);
    const std::string more_than_fits(6000, 'x');

    // A reader that drains in time gets everything.
    std::string got;
    std::thread reader([&] {
        char buffer[1024];
        while (got.size() < more_than_fits.size()) {
            auto n = read_blocking(pipe.read_end.get(), buffer);
            if (!n || *n == 0) return;
            got.append(buffer, *n);
        }
    });
    EXPECT_FALSE(write_all_within(pipe.write_end.get(), more_than_fits, 2000ms));
    reader.join();
    EXPECT_EQ(got, more_than_fits);

    // One that stops reading: a partial write, given up at the limit.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(write_all_within(pipe.write_end.get(), more_than_fits, 300ms), std::errc::timed_out);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2000ms);

    pipe.read_end.reset();
    EXPECT_EQ(write_all_within(pipe.write_end.get(), "x", 300ms).value(), EPIPE) << "and no signal";
}

}  // namespace
}  // namespace savrun::platform
