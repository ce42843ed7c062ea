#include "platform/run_to_end.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace savrun::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// Reads both pipes until each reports its end; the first failure stops the
// reading and is answered.
std::error_code drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err) {
    std::array<pollfd, 2> fds{pollfd{out_fd.get(), POLLIN, 0}, pollfd{err_fd.get(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&out, &err};
    std::array<char, 65536> buffer;
    int open = 2;
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0) {
                fds[i].fd = -1;
                --open;
            } else if (errno != EINTR && errno != EAGAIN) {
                return last_error();
            }
        }
    }
    return {};
}

}  // namespace

std::expected<FinishedChild, std::error_code> run_to_end(SpawnSpec spec) {
    spec.stdout_mode = StdioMode::Pipe;
    spec.stderr_mode = StdioMode::Pipe;
    auto child = spawn(spec);
    if (!child) return std::unexpected(child.error());
    child->stdin_fd.reset();

    FinishedChild finished;
    const auto failure = drain(child->stdout_fd, child->stderr_fd, finished.out, finished.err);
    // Closed before the wait: a child still writing then ends on a broken pipe.
    child->stdout_fd.reset();
    child->stderr_fd.reset();
    const auto status = wait_for_exit(child->pid);
    if (failure) return std::unexpected(failure);
    if (!status) return std::unexpected(status.error());
    finished.exit_code = exit_code_of(*status);
    return finished;
}

}  // namespace savrun::platform
