#include "local_supabase/local_project.h"

#include <chrono>

#include "base/json_depth.h"
#include "base/text.h"
#include "local_supabase/docker_access.h"
#include "local_supabase/docker_proxy/docker_proxy.h"
#include "local_supabase/project_files.h"

namespace savrun::local_supabase {

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr std::size_t kStatusJsonDepth = 16;

base::AppError coded(std::string code, std::string message) { return base::AppError(std::move(code), std::move(message)); }

LocalCommand docker_command(const fs::path& docker, const std::string& host, std::vector<std::string> args,
                            seconds timeout) {
    LocalCommand command(docker, std::move(args), timeout);
    command.docker_host = host;
    return command;
}

bool all_hex(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

std::optional<nlohmann::json> read_json(std::string_view text) {
    return base::parse_json_within_depth<nlohmann::json>(base::trim_unicode_whitespace(text), kStatusJsonDepth);
}

bool is_json_string(std::string_view text, std::string_view wanted) {
    auto value = read_json(text);
    return value && value->is_string() && value->get<std::string>() == wanted;
}

void port_findings(const std::string& subject, std::string_view ports_text, std::vector<ExposureFinding>& out) {
    const ExposureFinding unreadable{subject, "sus puertos no se entienden"};
    auto ports = read_json(ports_text);
    if (!ports) return out.push_back(unreadable);
    if (ports->is_null()) return;
    if (!ports->is_object()) return out.push_back(unreadable);
    // nlohmann::json keeps object members in ascending key order.
    for (const auto& [port, bindings] : ports->items()) {
        if (bindings.is_null()) continue;
        if (!bindings.is_array()) {
            out.push_back(unreadable);
            continue;
        }
        for (const auto& binding : bindings) {
            std::string address = "?";
            std::string host_port = "?";
            if (binding.is_object()) {
                auto ip = binding.find("HostIp");
                if (ip != binding.end() && ip->is_string()) {
                    address = ip->get<std::string>();
                    if (address == "127.0.0.1" || address == "::1") continue;
                    if (address.empty()) address = "*";
                }
                auto hp = binding.find("HostPort");
                if (hp != binding.end() && hp->is_string()) host_port = hp->get<std::string>();
            }
            out.push_back({subject, "publica " + port + " en " + address + ":" + host_port});
        }
    }
}

}  // namespace

Result<std::vector<std::string>> list_project_containers(LocalSbPids& pids, const fs::path& docker,
                                                         const std::string& docker_host, bool include_stopped) {
    std::vector<std::string> args = {"ps", "-q"};
    if (include_stopped) args.push_back("-a");
    args.push_back("--filter");
    args.push_back(std::string(kProjectLabelFilter));
    auto out = TRY(run_local_command(pids, docker_command(docker, docker_host, std::move(args), seconds(30))));
    if (out.exit_code != 0)
        return std::unexpected(coded("LOCAL_SB_CONTAINERS_LIST_FAILED",
                                     "No se pudieron listar los contenedores: " + run_failure_reason(out)));
    std::vector<std::string> ids;
    for (auto line : base::trimmed_nonblank_lines(out.stdout_text))
        if (all_hex(line)) ids.emplace_back(line);
    return ids;
}

Result<void> stop_project_containers(LocalSbPids& pids, const fs::path& docker, const std::string& docker_host) {
    auto ids = TRY(list_project_containers(pids, docker, docker_host, false));
    if (ids.empty()) return {};
    std::vector<std::string> args = {"stop", "-t", "30"};
    args.insert(args.end(), ids.begin(), ids.end());
    auto out = TRY(run_local_command(pids, docker_command(docker, docker_host, std::move(args), seconds(300))));
    if (out.exit_code != 0)
        return std::unexpected(coded("LOCAL_SB_STOP_FAILED", "No se pudo detener: " + run_failure_reason(out)));
    return {};
}

std::vector<ExposureFinding> inspect_findings(const std::vector<std::string_view>& lines) {
    std::vector<ExposureFinding> findings;
    for (auto line : lines) {
        std::vector<std::string_view> parts;
        for (std::size_t start = 0;;) {
            const auto tab = line.find('\t', start);
            parts.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        if (parts.size() < 4) {
            findings.push_back({"docker", "una línea de docker inspect no tiene la forma esperada"});
            continue;
        }
        auto name = parts[0];
        while (name.starts_with('/')) name.remove_prefix(1);
        const std::string subject(name);
        port_findings(subject, parts[1], findings);
        const bool alone = parts.size() == 4 && is_json_string(parts[2], kLocalNetwork) &&
                           is_json_string(parts[3], kLocalNetwork);
        if (!alone) findings.push_back({subject, "no está unido solo a la red local de Savrun"});
    }
    return findings;
}

ExposureReport check_exposure(LocalSbPids& pids, const fs::path& docker, const std::string& docker_host) {
    using Findings = std::vector<ExposureFinding>;
    auto listed = run_local_command(
        pids, docker_command(docker, docker_host,
                             {"ps", "--filter", std::string(kProjectLabelFilter), "--format", "{{.ID}}"}, seconds(30)));
    if (!listed) return Findings{{"docker", std::string(base::error_message(listed.error().into_string()))}};
    if (listed->exit_code != 0) return Findings{{"docker", run_failure_reason(*listed)}};
    std::vector<std::string> ids;
    for (auto line : base::trimmed_nonblank_lines(listed->stdout_text)) ids.emplace_back(line);
    if (ids.empty()) return std::size_t{0};

    std::vector<std::string> args = {"inspect", "--format", std::string(kInspectFormat)};
    args.insert(args.end(), ids.begin(), ids.end());
    auto inspected = run_local_command(pids, docker_command(docker, docker_host, std::move(args), seconds(30)));
    if (!inspected) return Findings{{"docker", std::string(base::error_message(inspected.error().into_string()))}};
    if (inspected->exit_code != 0) return Findings{{"docker", run_failure_reason(*inspected)}};
    const auto lines = base::trimmed_nonblank_lines(inspected->stdout_text);
    if (lines.size() != ids.size()) return Findings{{"docker", "no se entendió lo que respondió docker inspect"}};
    auto findings = inspect_findings(lines);
    if (!findings.empty()) return findings;
    return ids.size();
}

Result<LocalCommandOutput> local_db_query(LocalSbPids& pids, const std::optional<fs::path>& docker,
                                          const std::string& sql) {
    if (!docker) return std::unexpected(coded("LOCAL_SB_DOCKER_MISSING", "Docker no está instalado"));
    const auto host = TRY(local_docker_host(pids, *docker));
    if (running_count(check_exposure(pids, *docker, host)) == 0)
        return std::unexpected(base::AppError::plain("Inicia el Supabase local primero"));
    auto command = docker_command(*docker, host,
                                  {"exec", "-i", std::string(kLocalDbContainer), "psql", "-U", "postgres", "-d",
                                   "postgres", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-tA", "-F", "|"},
                                  seconds(60));
    command.stdin_bytes = sql;
    auto out = TRY(run_local_command(pids, command));
    if (out.exit_code != 0)
        return std::unexpected(
            coded("LOCAL_SB_DB_ERROR", "La base local respondió con un error: " + run_failure_reason(out)));
    return out;
}

Result<LocalCommandOutput> read_local_stack_status(LocalSbPids& pids, const fs::path& tool,
                                                   const std::string& docker_host,
                                                   const std::optional<fs::path>& project_dir) {
    docker_proxy::ProxyScope scope;
    if (project_dir) scope.project_dir = project_dir->string();
    auto proxy = TRY(docker_proxy::start_docker_proxy(docker_host, scope));
    LocalCommand command(tool, {"status", "-o", "json", "--workdir", project_dir ? project_dir->string() : ""},
                         seconds(60));
    command.docker_host = proxy.docker_host();
    return run_local_command(pids, command);
}

Result<StackAddress> parse_stack_status(std::string_view text, const StackChecks& checks) {
    auto value = read_json(text);
    if (!value) return std::unexpected(coded("LOCAL_SB_STATUS_UNREADABLE", "No se entendió el estado de Supabase"));
    const auto string_member = [&](const char* name) -> std::optional<std::string> {
        if (!value->is_object()) return std::nullopt;
        auto it = value->find(name);
        if (it == value->end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto url = string_member("API_URL");
    if (!url) return std::unexpected(coded("LOCAL_SB_STATUS_NO_URL", "Supabase no dio su dirección"));
    auto key = string_member("PUBLISHABLE_KEY");
    if (!key) key = string_member("ANON_KEY");
    if (!key) return std::unexpected(coded("LOCAL_SB_STATUS_NO_KEY", "Supabase no dio su llave publicable"));
    StackAddress address;
    address.api_url = TRY(checks.url(*url));
    address.publishable_key = TRY(checks.key(*key));
    return address;
}

Result<StackAddress> read_stack_address(LocalSbPids& pids, const fs::path& tool, const std::string& docker_host,
                                        const std::optional<fs::path>& project_dir, const StackChecks& checks) {
    auto out = TRY(read_local_stack_status(pids, tool, docker_host, project_dir));
    if (out.exit_code != 0)
        return std::unexpected(coded("LOCAL_SB_STATUS_READ_FAILED",
                                     "No se pudo leer el estado de Supabase: " + run_failure_reason(out)));
    return parse_stack_status(out.stdout_text, checks);
}

}  // namespace savrun::local_supabase
