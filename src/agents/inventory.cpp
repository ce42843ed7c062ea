#include "agents/inventory.h"

#include <fmt/format.h>

#include "acp/acp.h"
#include "core/agent_program.h"
#include "agents/run_helpers.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/cli_runner.h"
#include "core/provider_spec.h"
#include "core/task_runtime.h"
#include "setup/setup.h"

namespace savrun::agents {

namespace {

using core::AgentKind;

constexpr std::uint64_t kVersionProbeSeconds = 60;

// "1.4.11" of "1.4.11-R6667.1": the release without its channel build.
std::string_view muse_release() {
    const auto dash = acp::kMuseVersion.find('-');
    return acp::kMuseVersion.substr(0, dash);
}

std::optional<std::string> fixed_version(AgentKind kind) {
    if (const auto* spec = core::provider_spec(kind)) {
        const std::string_view version = spec->npm_package() ? spec->npm_package()->version : spec->build_launch()->version;
        return fmt::format("{} {}", spec->display_name, version);
    }
    if (kind == AgentKind::Muse) return fmt::format("{} {}", agent_display_name(kind), muse_release());
    return std::nullopt;
}

// A program to ask for its version on behalf of an account, and the entry
// of the inventory its answer goes to.
struct VersionProbe {
    std::size_t entry = 0;
    std::filesystem::path program;
    core::Identity account;
    std::optional<std::string> version;
};

// The entry without the versions programs must be asked for: those are
// left in `probes`.
AgentInfo detect_one(AgentKind kind, const std::optional<core::Identity>& account, std::size_t entry,
                     std::vector<VersionProbe>& probes) {
    AgentInfo info{.id = kind};
    const auto program = setup::find_agent_cli(kind);
    if (program) info.path = program->string();
    info.installed = program.has_value();

    switch (kind) {
        case AgentKind::Claude:
        case AgentKind::Codex:
        case AgentKind::Ollama:
            if (program && account) probes.push_back({entry, *program, *account, std::nullopt});
            break;
        case AgentKind::Antigravity:
            if (acp::agy_acp_enabled()) {
                // The ACP server's version stands for the program's.
                info.installed = true;
                info.version = fmt::format("ACP {}", acp::kAgyServerVersion);
            } else if (program && account) {
                // Only the account that owns Antigravity here may start it.
                if (auto current = core::current_account();
                    current && core::require_identity_and_agy_owner(*current).allowed())
                    probes.push_back({entry, *program, std::move(*current), std::nullopt});
            }
            break;
        case AgentKind::Kimi:
        case AgentKind::Grok:
            break;
        case AgentKind::Qwen:
        case AgentKind::Deepagents:
            // npx is their program, but only the pinned version runs: one the
            // registry lacks is no installed agent, and says why at once.
            if (program && account)
                if (auto available = setup::npx_package_available(*core::provider_spec(kind), *account); !available) {
                    info.installed = false;
                    info.capabilities.install = false;
                    info.unavailable_reason = available.error().into_string();
                    break;
                }
            if (program) info.version = fixed_version(kind);
            break;
        default:
            if (program) info.version = fixed_version(kind);
            break;
    }

    if (auto gate = provider_pending_gate(kind); !gate) {
        info.enabled = false;
        info.unavailable_reason = gate.error().into_string();
    }
    const bool unavailable_version = info.unavailable_reason.has_value();
    info.capabilities = agent_capabilities(kind);
    if (unavailable_version) info.capabilities.install = false;
    // What Savrun cannot install here is never offered for install: the
    // refusal says why instead of a failure later. An agent with no build for
    // this system cannot run here at all.
    if (!info.installed)
        if (auto refusal = setup::install_refused_here(kind)) {
            info.capabilities.install = false;
            if (refusal->code() == "ACP_PLATFORM_UNSUPPORTED") info.enabled = false;
            if (!info.unavailable_reason) info.unavailable_reason = refusal->into_string();
        }
    return info;
}

}  // namespace

AgentCapabilities agent_capabilities(AgentKind kind) {
    constexpr AgentCapabilities all{true, true, true, true, true, true, true, true};
    // Installed, queried and listed, but signed in and updated elsewhere.
    constexpr AgentCapabilities adapter{true, false, false, false, true, true, true, true};
    switch (kind) {
        case AgentKind::Claude:
        case AgentKind::Codex:
        case AgentKind::Antigravity:
            return all;
        case AgentKind::Ollama:
            return {true, false, false, false, true, true, true, false};
        case AgentKind::Qwen:
        case AgentKind::Deepagents:
        case AgentKind::Vibe:
        case AgentKind::Opencode:
            return adapter;
        case AgentKind::Muse:
            return {true, false, true, true, true, true, true, false};
        case AgentKind::Kimi:
        case AgentKind::Grok:
            break;
    }
    return {};
}

std::optional<std::string> probe_agent_version(const std::filesystem::path& program, const core::Identity& account) {
    auto command = core::agent_query_command(program, account);
    if (!command) return std::nullopt;
    command->arg("--version").stdin_mode(platform::StdioMode::Null);
    const auto output = core::run_cli_with_deadline(account, std::move(*command), kVersionProbeSeconds, false);
    if (!output) return std::nullopt;
    const auto text = base::utf8_lossy(output->out);
    const auto lines = base::trimmed_nonblank_lines(text);
    if (lines.empty()) return std::nullopt;
    return std::string(lines.front());
}

std::vector<AgentInfo> detect_agent_inventory(const std::optional<core::Identity>& account) {
    std::vector<AgentInfo> inventory;
    std::vector<VersionProbe> probes;
    inventory.reserve(core::kAllAgents.size());
    for (auto kind : core::kAllAgents) inventory.push_back(detect_one(kind, account, inventory.size(), probes));
    // Each program may take a while to start: all are asked at once.
    std::vector<core::ThreadPool::Job> jobs;
    for (auto& probe : probes)
        jobs.push_back([&probe] { probe.version = probe_agent_version(probe.program, probe.account); });
    core::TaskRuntime::shared().run_together(std::move(jobs));
    for (auto& probe : probes) inventory[probe.entry].version = std::move(probe.version);
    return inventory;
}

nlohmann::ordered_json agent_info_json(const AgentInfo& info) {
    auto text_or_null = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    const auto& caps = info.capabilities;
    nlohmann::ordered_json capabilities;
    capabilities["install"] = caps.install;
    capabilities["update"] = caps.update;
    capabilities["login"] = caps.login;
    capabilities["logout"] = caps.logout;
    capabilities["sessionStatus"] = caps.session_status;
    capabilities["usage"] = caps.usage;
    capabilities["modelList"] = caps.model_list;
    capabilities["runMcp"] = caps.run_mcp;
    nlohmann::ordered_json json;
    json["id"] = core::agent_name(info.id);
    json["installed"] = info.installed;
    json["path"] = text_or_null(info.path);
    json["version"] = text_or_null(info.version);
    json["enabled"] = info.enabled;
    json["unavailableReason"] = text_or_null(info.unavailable_reason);
    json["capabilities"] = std::move(capabilities);
    return json;
}

Result<nlohmann::ordered_json> detect_agents() {
    // Without an account the inventory is still complete, only unprobed.
    std::optional<core::Identity> account;
    if (auto current = core::current_account()) account = std::move(*current);
    auto answer = nlohmann::ordered_json::array();
    for (const auto& info : detect_agent_inventory(account)) answer.push_back(agent_info_json(info));
    return answer;
}

}  // namespace savrun::agents
