#include "agents/run_mcp_config.h"

#include <filesystem>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agents/parsed_output.h"
#include "base/text.h"
#include "core/env_names.h"
#include "graph/graph.h"
#include "mcp/mcp.h"

namespace savrun::agents {

namespace {

using core::AgentKind;

bool holds_quote_or_line_feed(std::string_view text) { return text.find_first_of("'\n") != std::string_view::npos; }

}  // namespace

std::optional<std::pair<std::string, std::string>> code_map_server(const std::optional<std::string>& code_map) {
    if (!code_map) return std::nullopt;
    std::error_code err;
    const auto status = std::filesystem::symlink_status(*code_map, err);
    if (err || !std::filesystem::exists(status) || std::filesystem::is_directory(status) ||
        std::filesystem::is_symlink(status))
        return std::nullopt;
    auto program = graph::find_tool_executable("graphify-mcp");
    if (!program) return std::nullopt;
    return std::make_pair(program->string(), *code_map);
}

namespace {

std::vector<mcp::McpServer> run_mcp_servers(const RunRequest& run, const std::set<std::string>& allowed,
                                            bool has_graph, bool& none_left) {
    std::vector<mcp::McpServer> named;
    for (const auto& server : run.mcp_servers)
        if (core::is_valid_mcp_server_name(server.name) && server.name != kGraphServer) named.push_back(server);
    none_left = named.empty() && !has_graph;
    std::vector<mcp::McpServer> kept;
    for (auto& server : named)
        if (allowed.contains(server.name)) kept.push_back(std::move(server));
    return kept;
}

base::AppError env_collision(const std::string& variable, const std::string& first, const std::string& second) {
    base::AppError error("MCP_ENV_COLLISION",
                         fmt::format("Colisión de variable MCP {} entre los servidores {} y {}. Codex comparte el "
                                     "entorno; usa nombres de variables distintos.",
                                     variable, first, second));
    if (core::is_valid_env_name(variable))
        error.param("variable", variable).param("servidor_anterior", first).param("servidor", second);
    return error;
}

Result<void> codex_servers(McpRunConfig& config, const core::Identity& identity) {
    std::map<std::string, std::string> declared;  // upper-cased variable -> server
    auto add = [&config](std::string override_text) {
        config.args.push_back("-c");
        config.args.push_back(std::move(override_text));
    };
    for (std::size_t i = 0; i < config.servers.size(); ++i) {
        const auto& server = config.servers[i];
        const std::string key = "mcp_servers." + server.name;
        const auto secrets = mcp::load_mcp_secrets(server, identity);
        if (server.transport == "http") {
            if (holds_quote_or_line_feed(server.url)) continue;
            add(fmt::format("{}.url='{}'", key, server.url));
            if (auto auth = secrets.find(std::string(mcp::kAuthorizationSecret)); auth != secrets.end()) {
                const auto variable = mcp::mcp_auth_env_var_name(i);
                config.env.emplace_back(variable, auth->second);
                add(fmt::format("{}.env_http_headers={{\"{}\"=\"{}\"}}", key,
                                mcp::canonical_auth_header(server.auth_header), variable));
            }
        } else if (server.transport == "stdio") {
            auto command = mcp::resolve_mcp_command(server.command);
            if (!command) continue;
            if (holds_quote_or_line_feed(command->program) ||
                std::any_of(command->args.begin(), command->args.end(),
                            [](const std::string& arg) { return holds_quote_or_line_feed(arg); }))
                continue;
            for (const auto& name : server.env_keys) {
                if (core::is_reserved_env_name(name)) continue;
                auto [at, fresh] = declared.emplace(base::ascii_upper(name), server.name);
                if (!fresh) return std::unexpected(env_collision(at->first, at->second, server.name));
            }
            add(fmt::format("{}.command='{}'", key, command->program));
            add(fmt::format("{}.args={}", key, toml_literal_list(command->args)));
            std::vector<std::string> names;
            for (const auto& name : server.env_keys) {
                if (core::is_reserved_env_name(name)) continue;
                auto value = secrets.find(name);
                if (value == secrets.end()) continue;
                config.env.emplace_back(name, value->second);
                names.push_back(name);
            }
            if (!names.empty()) add(fmt::format("{}.env_vars={}", key, toml_literal_list(names)));
        } else {
            continue;
        }
        if (!server.tools.empty()) add(fmt::format("{}.enabled_tools={}", key, toml_literal_list(server.tools)));
        add(fmt::format("{}.default_tools_approval_mode=\"approve\"", key));
    }
    return {};
}

// nlohmann::json keeps object keys in ascending byte order.
std::string claude_servers_file(McpRunConfig& config, const core::Identity& identity) {
    auto servers = nlohmann::json::object();
    for (std::size_t i = 0; i < config.servers.size(); ++i) {
        const auto& server = config.servers[i];
        const auto secrets = mcp::load_mcp_secrets(server, identity);
        if (server.transport == "http" || server.transport == "sse") {
            auto headers = nlohmann::json::object();
            if (auto auth = secrets.find(std::string(mcp::kAuthorizationSecret)); auth != secrets.end()) {
                const auto variable = mcp::mcp_auth_env_var_name(i);
                headers[mcp::canonical_auth_header(server.auth_header)] = "${" + variable + "}";
                config.env.emplace_back(variable, auth->second);
            }
            servers[server.name] = {{"type", server.transport}, {"url", server.url}, {"headers", headers}};
        } else if (server.transport == "stdio") {
            auto command = mcp::resolve_mcp_command(server.command);
            if (!command) continue;
            auto env = nlohmann::json::object();
            for (const auto& name : server.env_keys) {
                if (core::is_reserved_env_name(name)) continue;
                auto value = secrets.find(name);
                if (value == secrets.end()) continue;
                const auto variable = mcp::mcp_env_var_name(i, name);
                env[name] = "${" + variable + "}";
                config.env.emplace_back(variable, value->second);
            }
            servers[server.name] = {{"command", command->program}, {"args", command->args}, {"env", env}};
        }
    }
    if (config.graph)
        servers[std::string(kGraphServer)] = {{"command", config.graph->first},
                                              {"args", nlohmann::json::array({config.graph->second})}};
    return nlohmann::json{{"mcpServers", servers}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string toml_literal_list(const std::vector<std::string>& items) {
    std::string list = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) list += ',';
        list += "'" + items[i] + "'";
    }
    return list + "]";
}

Result<std::optional<RunMcpSetup>> build_run_mcp_config(const RunRequest& run,
                                                         const std::optional<std::string>& code_map,
                                                         const core::Identity& identity,
                                                         const std::set<std::string>& allowed) {
    switch (run.agent) {
    case AgentKind::Kimi:
    case AgentKind::Grok:
        if (!run.mcp_servers.empty() || code_map)
            return std::unexpected(base::AppError("AGENTS_MCP_UNSUPPORTED",
                                                  "MCP por ejecución todavía no está integrado para este proveedor"));
        return std::nullopt;
    case AgentKind::Claude:
    case AgentKind::Codex:
        break;
    default:
        return std::nullopt;
    }
    RunMcpSetup setup;
    setup.config.graph = code_map_server(code_map);
    bool none_left = false;
    setup.config.servers = run_mcp_servers(run, allowed, setup.config.graph.has_value(), none_left);
    if (none_left) return std::nullopt;

    if (run.agent == AgentKind::Codex) {
        TRY(codex_servers(setup.config, identity));
        return setup;
    }
    const auto content = claude_servers_file(setup.config, identity);
    auto file = write_run_file("savrun-mcp-" + run_file_id(run.run_id) + ".json", content);
    if (!file) return std::nullopt;  // the run goes on without MCP
    setup.config.config_path = file->path();
    setup.file.emplace(std::move(*file));
    return setup;
}

}  // namespace savrun::agents
