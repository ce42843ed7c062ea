#include "agents/agent_probes.h"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "agents/agent_probes_internal.h"
#include "core/agent_program.h"
#include "agents/parsed_output.h"
#include "core/process_kill.h"
#include "core/profile_child.h"
#include "platform/pipe_io.h"

namespace savrun::agents {

namespace {

constexpr std::size_t kProbeOutputCap = 4 * 1024 * 1024;

// What the reader of the initialize probe hands its waiter.
struct InitializeReply {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::optional<nlohmann::json> reply;
};

// Reads lines until the first control_response, the end of the output or
// the cap; owns its descriptor and ends by itself once the program is gone.
void read_initialize_reply(platform::UniqueFd fd, std::shared_ptr<InitializeReply> shared) {
    std::string pending;
    std::size_t total = 0;
    std::array<char, 8192> chunk{};
    std::optional<nlohmann::json> found;
    while (!found && total < kProbeOutputCap) {
        auto got = platform::read_blocking(fd.get(), chunk);
        if (!got || *got == 0) break;
        total += *got;
        pending.append(chunk.data(), *got);
        for (auto nl = pending.find('\n'); nl != std::string::npos && !found; nl = pending.find('\n')) {
            auto value = read_json_line(std::string_view(pending).substr(0, nl));
            pending.erase(0, nl + 1);
            if (!value || !value->is_object()) continue;
            auto type = value->find("type");
            if (type != value->end() && type->is_string() && type->get_ref<const std::string&>() == "control_response")
                found = std::move(*value);
        }
    }
    std::lock_guard lock(shared->mutex);
    shared->ended = true;
    shared->reply = std::move(found);
    shared->changed.notify_all();
}

}  // namespace

Result<nlohmann::json> probe_claude_initialize(const std::filesystem::path& program, const std::filesystem::path& folder,
                                               const core::Identity& identity, std::chrono::milliseconds limit) {
    auto command = TRY(core::agent_query_command(program, identity));
    for (const char* arg : {"-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
                            "--setting-sources", "user", "--settings", R"({"disableAllHooks":true})",
                            "--strict-mcp-config", "--no-session-persistence"})
        command.arg(arg);
    command.current_dir(folder)
        .stdin_mode(platform::StdioMode::Pipe)
        .stdout_mode(platform::StdioMode::Pipe)
        .stderr_mode(platform::StdioMode::Null)
        .creation_flags(core::CreationFlags{.no_console = true});
    auto child = TRY(core::spawn_guarded(identity, command, false));

    if (child.stdin_pipe()) {
        const std::string line = std::string(kClaudeInitializeLine) + "\n";
        ignore_failure(platform::write_all_blocking(child.stdin_pipe().get(), line), "a child that closed its input answers nothing, which the read that follows reports");
        child.stdin_pipe().reset();
    }
    if (!child.stdout_pipe()) return std::unexpected(base::AppError::plain("sin stdout"));

    auto shared = std::make_shared<InitializeReply>();
    std::optional<base::AppError> loop_error;
    try {
        std::thread(read_initialize_reply, std::move(child.stdout_pipe()), shared).detach();
    } catch (const std::exception& e) {
        loop_error = base::AppError::plain(e.what());
    }
    std::optional<nlohmann::json> reply;
    if (!loop_error) {
        std::unique_lock lock(shared->mutex);
        if (!shared->changed.wait_for(lock, limit, [&] { return shared->ended; }))
            loop_error = base::AppError::plain("tiempo agotado");
        else if (!shared->reply)
            loop_error = base::AppError::plain("el CLI terminó sin responder");
        else
            reply = std::move(shared->reply);
    }

    auto killed = core::kill_tree_and_wait(child.pid());
    ignore_failure(child.wait(), "only the answer matters");
    if (!killed) return std::unexpected(std::move(killed).error());
    TRY(core::require_identity(identity));
    if (loop_error) return std::unexpected(std::move(*loop_error));

    const auto response = reply->value("response", nlohmann::json());
    const auto subtype = response.is_object() ? response.find("subtype") : response.end();
    if (!response.is_object() || subtype == response.end() || !subtype->is_string() ||
        subtype->get_ref<const std::string&>() != "success")
        return std::unexpected(base::AppError("USAGE_CLAUDE_INIT_REJECTED", "Claude rechazó la petición initialize"));
    return response.value("response", nlohmann::json());
}

}  // namespace savrun::agents
