#include "platform/run_to_end.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

namespace savrun::platform {

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// One started child's pipes and what they gave so far.
struct Running {
    SpawnedChild child;
    FinishedChild finished;
    std::error_code failure;
};

// Reads every child's two pipes until each reports its end, none blocking
// another; the first failure of a child stops the reading of that child.
void drain(std::vector<Running*>& running) {
    std::vector<pollfd> fds;
    std::vector<std::pair<Running*, std::string*>> sinks;
    for (auto* one : running) {
        fds.push_back(pollfd{one->child.stdout_fd.get(), POLLIN, 0});
        sinks.emplace_back(one, &one->finished.out);
        fds.push_back(pollfd{one->child.stderr_fd.get(), POLLIN, 0});
        sinks.emplace_back(one, &one->finished.err);
    }
    std::array<char, 65536> buffer;
    std::size_t open = fds.size();
    const auto close_child = [&](Running* one) {
        for (std::size_t i = 0; i < fds.size(); ++i)
            if (sinks[i].first == one && fds[i].fd >= 0) {
                fds[i].fd = -1;
                --open;
            }
    };
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            const auto error = last_error();
            for (auto* one : running)
                if (!one->failure) one->failure = error;
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                sinks[i].second->append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0) {
                fds[i].fd = -1;
                --open;
            } else if (errno != EINTR && errno != EAGAIN) {
                sinks[i].first->failure = last_error();
                close_child(sinks[i].first);
            }
        }
    }
}

}  // namespace

std::vector<std::expected<FinishedChild, std::error_code>> run_all_to_end(std::vector<SpawnSpec> specs) {
    std::vector<std::expected<FinishedChild, std::error_code>> answers;
    std::vector<std::optional<Running>> started(specs.size());
    std::vector<Running*> running;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        specs[i].stdout_mode = StdioMode::Pipe;
        specs[i].stderr_mode = StdioMode::Pipe;
        auto child = spawn(specs[i]);
        if (!child) {
            answers.emplace_back(std::unexpected(child.error()));
            continue;
        }
        child->stdin_fd.reset();
        started[i].emplace(Running{std::move(*child), {}, {}});
        running.push_back(&*started[i]);
        answers.emplace_back(FinishedChild{});
    }
    drain(running);
    for (std::size_t i = 0; i < specs.size(); ++i) {
        if (!started[i]) continue;
        auto& one = *started[i];
        // Closed before the wait: a child still writing then ends on a broken pipe.
        one.child.stdout_fd.reset();
        one.child.stderr_fd.reset();
        const auto status = wait_for_exit(one.child.pid);
        if (one.failure) {
            answers[i] = std::unexpected(one.failure);
        } else if (!status) {
            answers[i] = std::unexpected(status.error());
        } else {
            one.finished.exit_code = exit_code_of(*status);
            answers[i] = std::move(one.finished);
        }
    }
    return answers;
}

std::expected<FinishedChild, std::error_code> run_to_end(SpawnSpec spec) {
    std::vector<SpawnSpec> one;
    one.push_back(std::move(spec));
    return std::move(run_all_to_end(std::move(one)).front());
}

}  // namespace savrun::platform
