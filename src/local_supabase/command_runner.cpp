#include "local_supabase/command_runner.h"

#include <array>
#include <atomic>
#include <span>
#include <thread>

#include "base/utf8.h"
#include "core/detached_thread.h"
#include "local_supabase/local_child_env.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "platform/process_tree.h"

namespace savrun::local_supabase {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kPollStep{40};

// Reads one output pipe on a thread of its own until the end, a read error,
// the cap or the stop mark, then closes the pipe.
class StreamReader {
public:
    explicit StreamReader(platform::UniqueFd fd) : fd_(std::move(fd)) {
        thread_ = std::thread([this] { read_all(); });
    }
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;
    ~StreamReader() {
        stop();
        if (thread_.joinable()) thread_.join();
    }

    bool done() const { return done_.load(); }
    void stop() { stop_.store(true); }
    // After the thread has ended.
    std::string take_text() {
        stop();
        if (thread_.joinable()) thread_.join();
        return base::utf8_lossy(bytes_);
    }

private:
    void read_all() {
        std::array<char, 65536> scratch;
        if (!platform::set_nonblocking(fd_.get())) {
            while (!stop_.load() && bytes_.size() < kLocalOutputCap) {
                auto readable = platform::wait_readable(fd_.get(), kPollStep);
                if (!readable) break;
                if (!*readable) continue;
                const std::size_t room = std::min(scratch.size(), kLocalOutputCap - bytes_.size());
                auto n = platform::read_waiting(fd_.get(), std::span(scratch.data(), room));
                if (!n || *n == 0) break;
                bytes_.append(scratch.data(), *n);
            }
        }
        fd_.reset();
        done_.store(true);
    }

    platform::UniqueFd fd_;
    std::string bytes_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

base::AppError spawn_failed(const std::filesystem::path& program, const std::error_code& err) {
    const auto name = program.filename().string();
    return std::move(base::AppError("LOCAL_SB_PROCESS_SPAWN_FAILED",
                                    "No se pudo ejecutar " + name + ": " + base::io_error_text(err))
                         .param("programa", name));
}

base::AppError process_failed(const std::string& why) {
    return base::AppError("LOCAL_SB_PROCESS_FAILED", "Falló el proceso: " + why);
}

// The child's input on a thread that is never joined: it ends when all is
// written, when nobody reads any more, or at the run's time-out.
void feed_stdin(platform::UniqueFd fd, std::string bytes, std::chrono::nanoseconds timeout) {
    auto shared = std::make_shared<platform::UniqueFd>(std::move(fd));
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(timeout) + kPollStep;
    auto started = core::start_detached([shared, bytes = std::move(bytes), limit] {
        ignore_failure(platform::write_all_within(shared->get(), bytes, limit), "a child that closed its input answers nothing, which the read that follows reports");
        shared->reset();
    });
    // Without a thread the input is closed unwritten; the child sees its end.
    if (!started) shared->reset();
}

}  // namespace

Result<LocalCommandOutput> run_local_command(LocalSbPids& pids, const LocalCommand& request) {
    core::Command command(request.program);
    for (const auto& arg : request.args) command.arg(arg);
    configure_local_child_env(command, request.program,
                              request.docker_host ? std::optional<std::string_view>(*request.docker_host)
                                                  : std::nullopt);
    auto [pid, child] = TRY(spawn_local_child(pids, command, request.stdin_bytes.has_value(),
                                              [&](const std::error_code& e) { return spawn_failed(request.program, e); }));
    const auto start = Clock::now();

    if (request.stdin_bytes) feed_stdin(std::move(child.stdin_fd), *request.stdin_bytes, request.timeout);
    StreamReader out(std::move(child.stdout_fd));
    StreamReader err(std::move(child.stderr_fd));

    std::optional<int> status;
    bool timed_out = false;
    for (;;) {
        auto reaped = pids.try_reap(pid);
        if (!reaped) {
            pids.remove(pid);
            return std::unexpected(process_failed(reaped.error().message()));
        }
        if (*reaped) {
            status = **reaped;
            break;
        }
        if (Clock::now() - start > request.timeout) {
            // The process itself; the reap below stops what is left of its tree.
            ignore_failure(platform::kill_child(static_cast<platform::ProcessId>(pid)), "the child may have ended already; its reaping reports the end");
            auto ended = pids.wait(pid);
            pids.remove(pid);
            if (!ended) return std::unexpected(process_failed(ended.error().message()));
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(kPollStep);
    }

    if (timed_out) return std::unexpected(base::AppError("LOCAL_SB_PROCESS_TIMEOUT", "El proceso tardó demasiado y se detuvo"));
    // What the child wrote before it ended is still in the pipes; a
    // descendant that escaped the tree may hold them open, so the wait for
    // their end is bounded by the time-out too.
    while (!(out.done() && err.done()) && Clock::now() - start <= request.timeout)
        std::this_thread::sleep_for(kPollStep);
    LocalCommandOutput output;
    output.stdout_text = out.take_text();
    output.stderr_text = err.take_text();
    output.exit_code = platform::exit_code_of(*status);
    return output;
}

}  // namespace savrun::local_supabase
