#include "local_supabase/docker_access.h"

#include <cstdlib>
#include <system_error>

#include "base/text.h"
#include "base/utf8.h"
#include "local_supabase/decimal.h"

namespace savrun::local_supabase {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kContextTimeout{10};
constexpr std::chrono::seconds kVersionTimeout{15};
constexpr std::size_t kReasonChars = 240;
constexpr std::string_view kEndpointFormat = "{{.Endpoints.docker.Host}}";

// A variable that is unset, blank or not UTF-8 counts as unset.
std::optional<std::string> trimmed_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string_view text(value);
    if (!base::is_valid_utf8(text)) return std::nullopt;
    text = base::trim_unicode_whitespace(text);
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

bool valid_context_name(std::string_view name) {
    if (name.empty() || name.size() > 100) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

base::AppError context_failed(const LocalCommandOutput& output) {
    return base::AppError("LOCAL_SB_DOCKER_CONTEXT_FAILED",
                          "No se pudo leer el contexto de Docker: " + run_failure_reason(output));
}

Result<std::string> context_command(LocalSbPids& pids, const fs::path& docker, std::vector<std::string> args) {
    auto output = TRY(run_local_command(pids, LocalCommand(docker, std::move(args), kContextTimeout)));
    if (output.exit_code != 0) return std::unexpected(context_failed(output));
    return std::string(base::trim_unicode_whitespace(output.stdout_text));
}

}  // namespace

std::string_view docker_state_word(DockerState state) {
    switch (state) {
        case DockerState::Missing: return "missing";
        case DockerState::Stopped: return "stopped";
        case DockerState::Old: return "old";
        case DockerState::Running: return "running";
    }
    return "missing";
}

std::optional<fs::path> find_docker_exe(std::span<const fs::path> candidates) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
        const auto status = fs::status(candidate, ec);
        if (ec || !fs::is_regular_file(status)) continue;
        const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        if ((status.permissions() & exec) == fs::perms::none) continue;
        return candidate;
    }
    return std::nullopt;
}

bool is_local_endpoint(std::string_view endpoint) {
    for (std::size_t pos = 0; pos < endpoint.size();) {
        auto cp = base::utf8_next(endpoint, pos);
        if (!cp || *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F)) return false;
    }
    constexpr std::string_view kUnix = "unix:///";
    constexpr std::string_view kPipe = "npipe:////./pipe/";
    if (endpoint.starts_with(kUnix)) return endpoint.size() > kUnix.size();
    if (endpoint.starts_with(kPipe)) {
        const auto name = endpoint.substr(kPipe.size());
        return !name.empty() && name.find_first_of("/\\") == std::string_view::npos;
    }
    return false;
}

Result<std::string> local_docker_host(LocalSbPids& pids, const fs::path& docker) {
    std::string endpoint;
    if (auto context = trimmed_env("DOCKER_CONTEXT")) {
        endpoint = TRY(docker_context_host(pids, docker, *context));
    } else if (auto host = trimmed_env("DOCKER_HOST")) {
        endpoint = *host;
    } else {
        endpoint = TRY(docker_context_host(pids, docker, std::nullopt));
    }
    endpoint = std::string(base::trim_unicode_whitespace(endpoint));
    if (!is_local_endpoint(endpoint))
        return std::unexpected(base::AppError(
            "LOCAL_SB_DOCKER_REMOTE",
            "Tu Docker no es el de este equipo (usa una conexión remota): Savrun no crea el Supabase local ahí."));
    return endpoint;
}

Result<std::string> docker_context_host(LocalSbPids& pids, const fs::path& docker,
                                        std::optional<std::string_view> name) {
    std::string context;
    if (name) {
        context = std::string(*name);
    } else {
        auto shown = context_command(pids, docker, {"context", "show"});
        // Clients before 23 (Debian 12's 20.10) know no "context show" and
        // end badly; their "context inspect" without a name inspects the
        // current context, which is what "show" would have named.
        if (!shown && shown.error().code() == "LOCAL_SB_DOCKER_CONTEXT_FAILED")
            return context_command(pids, docker, {"context", "inspect", "--format", std::string(kEndpointFormat)});
        context = TRY(std::move(shown));
    }
    if (!valid_context_name(context))
        return std::unexpected(base::AppError("LOCAL_SB_DOCKER_CONTEXT_NAME_INVALID",
                                              "El contexto de Docker tiene un nombre que Savrun no acepta"));
    return context_command(pids, docker, {"context", "inspect", context, "--format", std::string(kEndpointFormat)});
}

DockerState state_of_version(std::string_view version) {
    const auto major = read_unsigned_decimal(version.substr(0, version.find('.')));
    return major && *major >= kMinDockerMajor ? DockerState::Running : DockerState::Old;
}

EngineProbe probe_docker_engine(LocalSbPids& pids, const std::optional<fs::path>& docker) {
    if (!docker) return {};
    LocalCommand ask(*docker, {"version", "--format", "{{.Server.Version}}"}, kVersionTimeout);
    // On Linux an engine is often reached through the environment alone (a
    // rootless engine's DOCKER_HOST=unix://$XDG_RUNTIME_DIR/docker.sock):
    // then the probe asks the engine the project's commands will use. An
    // endpoint that is refused (remote) leaves the probe to Docker's own
    // context, and the project's first command reports the refusal.
    if (trimmed_env("DOCKER_CONTEXT") || trimmed_env("DOCKER_HOST")) {
        if (auto host = local_docker_host(pids, *docker)) ask.docker_host = std::move(*host);
    }
    auto output = run_local_command(pids, ask);
    if (!output) return {DockerState::Stopped, std::nullopt};
    const auto version = base::trim_unicode_whitespace(output->stdout_text);
    if (output->exit_code != 0 || version.empty()) return {DockerState::Stopped, std::nullopt};
    return {state_of_version(version), std::string(version)};
}

std::string run_failure_reason(const LocalCommandOutput& output) {
    const std::string& chosen =
        base::trim_unicode_whitespace(output.stderr_text).empty() ? output.stdout_text : output.stderr_text;
    const auto lines = base::trimmed_nonblank_lines(chosen);
    if (lines.empty()) return "sin mensaje";
    // The runner's texts are UTF-8 already.
    return std::string(base::split_utf8_by_chars(lines.front(), kReasonChars).front());
}

}  // namespace savrun::local_supabase
