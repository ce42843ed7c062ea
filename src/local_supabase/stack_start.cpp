#include "local_supabase/stack_start.h"

#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "base/json_depth.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/command.h"
#include "local_supabase/docker_access.h"
#include "local_supabase/docker_proxy/docker_proxy.h"
#include "local_supabase/local_child_env.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "platform/process_tree.h"

namespace savrun::local_supabase {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr std::size_t kLineChars = 200;
constexpr std::size_t kKeptLines = 12;
// Bytes kept of one output line; the rest of a longer line is dropped.
constexpr std::size_t kLineBytes = 64 * 1024;
constexpr milliseconds kLineWait{200};
constexpr milliseconds kQuietSleep{40};
constexpr milliseconds kTreeKillLimit{5000};

LocalCommand docker_command(const fs::path& docker, const std::string& host, std::vector<std::string> args,
                            seconds timeout) {
    LocalCommand command(docker, std::move(args), timeout);
    command.docker_host = host;
    return command;
}

enum class Flag { yes, no, unknown };

Flag parse_json_flag(std::string_view text) {
    auto value = base::parse_json_within_depth<nlohmann::json>(base::trim_unicode_whitespace(text), 4);
    if (!value || !value->is_boolean()) return Flag::unknown;
    return value->get<bool>() ? Flag::yes : Flag::no;
}

// The tool's output lines, from both reader threads to the waiting loop.
class LineChannel {
public:
    void push(std::string line) {
        {
            std::lock_guard lock(mutex_);
            lines_.push_back(std::move(line));
        }
        ready_.notify_one();
    }
    void reader_done() {
        {
            std::lock_guard lock(mutex_);
            ++done_;
        }
        ready_.notify_one();
    }
    // A line, or none after `wait`; `ended` when both readers are done and
    // nothing is left.
    std::optional<std::string> pop(milliseconds wait, bool& ended) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, wait, [&] { return !lines_.empty() || done_ == 2; });
        ended = lines_.empty() && done_ == 2;
        if (lines_.empty()) return std::nullopt;
        auto line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> lines_;
    int done_ = 0;
};

// Reads one stream in lines until its end or the stop mark.
class LineReader {
public:
    LineReader(platform::UniqueFd fd, std::shared_ptr<LineChannel> channel)
        : fd_(std::move(fd)), channel_(std::move(channel)) {
        thread_ = std::thread([this] { run(); });
    }
    ~LineReader() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
    }

private:
    void flush(std::string& line) {
        channel_->push(base::utf8_lossy(line));
        line.clear();
    }
    void run() {
        std::array<char, 8192> buffer;
        std::string line;
        bool overlong = false;
        if (!platform::set_nonblocking(fd_.get())) {
            while (!stop_.load()) {
                auto readable = platform::wait_readable(fd_.get(), kQuietSleep);
                if (!readable) break;
                if (!*readable) continue;
                auto n = platform::read_waiting(fd_.get(), buffer);
                if (!n || *n == 0) break;
                for (std::size_t i = 0; i < *n; ++i) {
                    if (buffer[i] == '\n') {
                        flush(line);
                        overlong = false;
                    } else if (!overlong) {
                        line.push_back(buffer[i]);
                        overlong = line.size() >= kLineBytes;
                    }
                }
            }
        }
        if (!line.empty()) flush(line);
        fd_.reset();
        channel_->reader_done();
    }

    platform::UniqueFd fd_;
    std::shared_ptr<LineChannel> channel_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

base::AppError network_error(std::string code, std::string message, const LocalCommandOutput& out) {
    return base::AppError(std::move(code), std::move(message) + run_failure_reason(out));
}

}  // namespace

Result<void> remove_project_containers(LocalSbPids& pids, const fs::path& docker, const std::string& docker_host) {
    auto ids = TRY(list_project_containers(pids, docker, docker_host, true));
    if (ids.empty()) return {};
    std::vector<std::string> args = {"rm", "-f"};
    args.insert(args.end(), ids.begin(), ids.end());
    auto out = TRY(run_local_command(pids, docker_command(docker, docker_host, std::move(args), seconds(300))));
    if (out.exit_code != 0)
        return std::unexpected(network_error("LOCAL_SB_RESTART_PREPARE_FAILED", "No se pudo preparar el reinicio: ", out));
    return {};
}

Result<std::optional<std::string>> network_problem(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (fields.size() != 5)
        return std::unexpected(
            base::AppError("LOCAL_SB_NETWORK_UNREADABLE", "No se entendió la red local de Docker; no se continúa"));
    const auto driver = base::trim_unicode_whitespace(fields[0]);
    if (driver != "bridge") return "tiene el controlador «" + std::string(driver) + "»";
    auto options = base::parse_json_within_depth<nlohmann::json>(base::trim_unicode_whitespace(fields[1]), 8);
    if (!options || !options->is_object()) return std::string("sus opciones no se entienden");
    bool bound = false;
    for (const auto& [name, value] : options->items()) {
        const bool text = value.is_string();
        const std::string v = text ? value.get<std::string>() : std::string();
        if (name == kHostBindingOption && text && v == "127.0.0.1") {
            bound = true;
        } else if (!(name == "com.docker.network.enable_ipv4" && text && v == "true") &&
                   !(name == "com.docker.network.enable_ipv6" && text && v == "false")) {
            return "trae la opción «" + name + "»";
        }
    }
    if (!bound) return std::string("no está ligada a 127.0.0.1");
    if (parse_json_flag(fields[2]) == Flag::no) return std::string("no tiene IPv4");
    if (parse_json_flag(fields[3]) != Flag::no) return std::string("tiene IPv6 activo o no se sabe");
    if (parse_json_flag(fields[4]) != Flag::no) return std::string("es interna o no se sabe");
    return std::optional<std::string>();
}

Result<void> ensure_local_network(LocalSbPids& pids, const fs::path& docker, const std::string& docker_host) {
    const std::vector<std::string> inspect = {"network", "inspect", std::string(kLocalNetwork), "--format",
                                              std::string(kNetworkInspectFormat)};
    auto first = TRY(run_local_command(pids, docker_command(docker, docker_host, inspect, seconds(30))));
    if (first.exit_code != 0) {
        auto created = TRY(run_local_command(
            pids, docker_command(docker, docker_host,
                                 {"network", "create", "--driver", "bridge", "-o",
                                  std::string(kHostBindingOption) + "=127.0.0.1", std::string(kLocalNetwork)},
                                 seconds(30))));
        if (created.exit_code != 0)
            return std::unexpected(
                network_error("LOCAL_SB_NETWORK_CREATE_FAILED", "No se pudo crear la red local de Docker: ", created));
    }
    auto second = TRY(run_local_command(pids, docker_command(docker, docker_host, inspect, seconds(30))));
    if (second.exit_code != 0)
        return std::unexpected(
            network_error("LOCAL_SB_NETWORK_INSPECT_FAILED", "No se pudo revisar la red local de Docker: ", second));
    std::string_view line;
    for (std::size_t start = 0; start <= second.stdout_text.size();) {
        const auto end = second.stdout_text.find('\n', start);
        auto piece = std::string_view(second.stdout_text).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!base::trim_unicode_whitespace(piece).empty()) {
            line = base::trim_unicode_whitespace(piece);
            break;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    auto problem = TRY(network_problem(line));
    if (!problem) return {};
    const std::string network(kLocalNetwork);
    return std::unexpected(base::AppError("LOCAL_SB_NETWORK_UNSAFE",
                                          "La red «" + network + "» de Docker no es segura (" + *problem +
                                              "). Bórrala con «docker network rm " + network +
                                              "» y vuelve a intentarlo.")
                               .param("red", network));
}

std::string clean_tool_line(std::string_view line) {
    std::string kept;
    for (std::size_t pos = 0; pos < line.size();) {
        const auto begin = pos;
        auto cp = base::utf8_next(line, pos);
        if (!cp) {
            kept += "\xEF\xBF\xBD";
            if (pos == begin) ++pos;
            continue;
        }
        if (*cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) continue;
        kept.append(line.substr(begin, pos - begin));
    }
    const auto trimmed = base::trim_unicode_whitespace(kept);
    if (trimmed.empty()) return {};
    return std::string(base::split_utf8_by_chars(trimmed, kLineChars).front());
}

Result<void> start_local_backend(LocalSbPids& pids, const std::atomic<bool>& cancel, const LocalSbProgress& progress,
                                 const fs::path& tool, const std::string& docker_host, const fs::path& project_dir,
                                 StartLimits limits) {
    core::Command command(tool);
    command.arg("start").arg("-x").arg(std::string(kServicesLeftOut)).arg("--workdir").arg(project_dir.string());
    docker_proxy::ProxyScope scope;
    scope.project_dir = project_dir.string();
    auto proxy = TRY(docker_proxy::start_docker_proxy(docker_host, scope));
    configure_local_child_env(command, tool, proxy.docker_host());
    auto [pid, child] = TRY(spawn_local_child(pids, command, false, [](const std::error_code&) {
        return base::AppError("LOCAL_SB_CLI_SPAWN_FAILED", "No se pudo ejecutar la CLI de Supabase");
    }));
    const auto child_pid = static_cast<platform::ProcessId>(pid);

    auto channel = std::make_shared<LineChannel>();
    LineReader out(std::move(child.stdout_fd), channel);
    LineReader err(std::move(child.stderr_fd), channel);
    std::deque<std::string> kept;
    const auto start = Clock::now();
    for (;;) {
        if (!cancel.load()) {
            bool ended = false;
            if (auto line = channel->pop(kLineWait, ended)) {
                auto clean = clean_tool_line(*line);
                if (!clean.empty()) {
                    if (progress) progress("supabase", "running", clean, std::nullopt);
                    kept.push_back(std::move(clean));
                    if (kept.size() > kKeptLines) kept.pop_front();
                }
                continue;
            }
            if (ended) std::this_thread::sleep_for(kQuietSleep);
        }
        auto reaped = pids.try_reap(pid);
        if (!reaped) {
            pids.remove(pid);
            return std::unexpected(base::AppError("LOCAL_SB_CLI_FAILED", "Falló la CLI de Supabase"));
        }
        if (*reaped) {
            if (platform::exit_code_of(**reaped) == 0) return {};
            return std::unexpected(base::AppError("LOCAL_SB_START_FAILED",
                                                  "Supabase no pudo arrancar: " + (kept.empty() ? "" : kept.back())));
        }
        if (cancel.load()) {
            auto pending = platform::start_tree_kill(child_pid);
            if (!pending) {
                std::fprintf(stderr, "savrun: no se pudo detener el árbol de %u: %s\n", pid,
                             pending.error().message().c_str());
            } else if (auto waited = platform::wait_tree_kill(std::move(*pending), kTreeKillLimit)) {
                std::fprintf(stderr, "savrun: no se pudo esperar el árbol de %u: %s\n", pid, waited.message().c_str());
            }
            ignore_failure(platform::kill_child(child_pid), "the child may have ended already; its reaping reports the end");
            ignore_failure(pids.wait(pid), "the child may have been reaped already");
            pids.remove(pid);
            return std::unexpected(local_sb_cancelled());
        }
        if (Clock::now() - start > limits.deadline) {
            ignore_failure(platform::kill_child(child_pid), "the child may have ended already; its reaping reports the end");
            ignore_failure(pids.wait(pid), "the child may have been reaped already");
            pids.remove(pid);
            return std::unexpected(base::AppError("LOCAL_SB_START_TIMEOUT", "Supabase tardó demasiado en arrancar"));
        }
    }
}

base::AppError exposure_error(const std::vector<ExposureFinding>& findings) {
    std::string joined;
    for (const auto& finding : findings) {
        if (!joined.empty()) joined += "; ";
        joined += finding.subject + " " + finding.problem;
    }
    return base::AppError("LOCAL_SB_EXPOSED", "Supabase quedó visible fuera de este equipo (" + joined +
                                                  "); se detuvo para que nadie más llegue a tus datos.");
}

Result<void> wait_local_backend_ready(const std::atomic<bool>& cancel, const LocalSbProgress& progress,
                                      const std::function<Result<void>()>& connection_test, ReadyLimits limits) {
    const auto start = Clock::now();
    std::optional<base::AppError> last;
    for (;;) {
        if (Clock::now() - start >= limits.deadline) {
            if (last) return std::unexpected(std::move(*last));
            return std::unexpected(base::AppError("LOCAL_SB_SERVICE_NOT_READY", "El servicio no respondió a tiempo"));
        }
        if (cancel.load()) return std::unexpected(local_sb_cancelled());
        auto tested = connection_test();
        if (tested) return {};
        last = std::move(tested.error());
        if (progress) progress("schema", "running", "Esperando a que el servicio responda…", std::nullopt);
        std::this_thread::sleep_for(limits.pause);
    }
}

}  // namespace savrun::local_supabase
