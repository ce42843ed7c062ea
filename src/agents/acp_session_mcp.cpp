#include "agents/acp_session_mcp.h"

#include <fmt/format.h>

#include "agents/mcp_bearer.h"
#include "agents/parsed_output.h"
#include "agents/run_mcp_config.h"
#include "core/env_names.h"
#include "mcp/mcp.h"

namespace savrun::agents {

SessionMcpList build_session_mcp_servers(const std::vector<mcp::McpServer>& servers,
                                         const std::optional<std::string>& code_map, const core::Identity& identity,
                                         const acp::StepSink& step_sink, const McpBearerCheck& bearer) {
    SessionMcpList list;
    for (const auto& server : servers) {
        if (!core::is_valid_mcp_server_name(server.name) || server.name == kGraphServer) continue;
        const auto usable = bearer ? bearer(identity, server.name) : mcp_account_check(identity, server.name);
        if (!usable) {
            if (step_sink) {
                const core::RunStep step{
                    core::StepKind::Warn, core::StepLevel::Warn,
                    fmt::format("{} no se dio al agente: su sesión venció; vuelve a conectarlo", server.name),
                    std::nullopt, std::nullopt};
                step_sink(std::span<const core::RunStep>(&step, 1));
            }
            continue;
        }
        const auto secrets = mcp::load_mcp_secrets(server, identity);
        if (server.transport == "http" || server.transport == "sse") {
            acp::McpUrlEntry entry{server.name, server.transport, server.url, {}};
            if (auto auth = secrets.find(std::string(mcp::kAuthorizationSecret)); auth != secrets.end())
                entry.headers.push_back({mcp::canonical_auth_header(server.auth_header), auth->second});
            list.entries.emplace_back(std::move(entry));
        } else if (server.transport == "stdio") {
            auto command = mcp::resolve_mcp_command(server.command);
            if (!command) continue;
            acp::McpStdioEntry entry{server.name, command->program, command->args, {}};
            for (const auto& key : server.env_keys) {
                if (core::is_reserved_env_name(key)) continue;
                if (auto value = secrets.find(key); value != secrets.end()) entry.env.push_back({key, value->second});
            }
            list.entries.emplace_back(std::move(entry));
        } else {
            continue;
        }
        list.connectors.push_back({server.name, server.tools});
    }
    if (auto graph = code_map_server(code_map)) {
        list.entries.emplace_back(acp::McpStdioEntry{std::string(kGraphServer), graph->first, {graph->second}, {}});
        list.connectors.push_back({std::string(kGraphServer), {}});
    }
    return list;
}

}  // namespace savrun::agents
