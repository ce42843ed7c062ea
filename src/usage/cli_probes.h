// The quota probes of Claude Code and Codex: each program is started for the
// account and asked once over its standard streams.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/agent_kind.h"
#include "core/command.h"
#include "core/identity.h"
#include "usage/usage_report.h"

namespace savrun::usage {

// What a probe found; every failure is the error text, never a failure of
// the probe itself.
struct ProbeResult {
    std::optional<std::string> plan;
    std::vector<UsageWindow> windows;
    std::optional<std::string> error;
    bool outdated = false;
};

// What the probes take from the floors above: how an agent's program is
// found and turned into a command for the account, and the application's
// version text. The shell hands these over at start-up.
struct ProbeTools {
    std::function<std::optional<std::filesystem::path>(core::AgentKind)> find_agent_cli;
    std::function<Result<core::Command>(const std::filesystem::path&, const std::optional<core::Identity>&)>
        query_command;
    std::string client_version;
    std::chrono::milliseconds deadline{30'000};
};

ProbeResult read_claude_usage(const ProbeTools& tools, const core::Identity& identity);
ProbeResult read_codex_usage(const ProbeTools& tools, const core::Identity& identity);

// Codex's app server asked once: initialize, initialized, then `request`
// (a JSON-RPC line whose id is 2); the answer line of id 2.
// USAGE_CLI_NOT_INSTALLED without the program.
Result<nlohmann::json> ask_codex_app_server(const ProbeTools& tools, const core::Identity& identity,
                                            std::string request);

// What the usage card says of a CLI that is not signed in.
inline constexpr std::string_view kSignedOutUsageText = "Sin sesión: conéctalo en Agentes";

// Claude's text when its answer reports no plan limits.
inline constexpr std::string_view kNoPlanLimitsText = "Sin límites de plan (¿sesión con API key?)";

// The probes' readings of an answer line. Codex's refusal for want of a
// sign-in ("authentication required") reads as `kSignedOutUsageText`.
ProbeResult claude_usage_from_answer(const nlohmann::json& answer);
ProbeResult codex_usage_from_answer(const nlohmann::json& answer);

}  // namespace savrun::usage
