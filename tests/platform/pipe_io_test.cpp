// Waiting on a pipe and writing to one whose reader has gone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>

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

}  // namespace
}  // namespace savrun::platform
