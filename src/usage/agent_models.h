// The models each agent offers the signed-in account, as the window lists
// them for choosing: Claude Code's initialize answer (else a fixed list),
// Codex's app server, Antigravity through its ACP server (cached) or its
// program, Ollama's installed models, the provider tables of the API-key
// agents and Muse Code's single entry. Nothing is stored here but the
// Antigravity cache.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/agent_kind.h"
#include "core/identity.h"
#include "usage/agy_acp_models.h"
#include "usage/cli_probes.h"

namespace savrun::usage {

// One model of an agent; the empty id stands for the agent's own default.
struct ModelEntry {
    std::string id;
    std::string label;
    std::string desc;

    friend bool operator==(const ModelEntry&, const ModelEntry&) = default;
};

// What the listings take from the floors above, handed over by the shell.
struct ModelTools {
    // Claude Code's answer to its initialize request: (program, working
    // folder, account, limit) -> the inner "response".
    std::function<Result<nlohmann::json>(const std::filesystem::path&, const std::filesystem::path&,
                                         const core::Identity&, std::chrono::milliseconds)>
        claude_initialize;
    // The Antigravity session lock, shared with its sign-in, adoption and
    // take-over: its program never runs twice at once.
    std::function<std::mutex&()> agy_cli_lock;
    AgyAcpModelSource agy_acp;
    std::chrono::milliseconds claude_limit{30'000};
    std::uint64_t cli_deadline_seconds = 10;
};

// The agent's list for the account (its blocking work); the account is
// checked again by the command afterwards.
Result<std::vector<ModelEntry>> list_agent_models(const ProbeTools& probes, const ModelTools& tools,
                                                  const core::Identity& identity, core::AgentKind agent);

// The output lines of the agent's program run with one argument, trimmed,
// empty ones dropped; USAGE_MODELS_QUERY_FAILED for an exit status other
// than 0.
Result<std::vector<std::string>> run_cli_model_lines(const ProbeTools& probes, const ModelTools& tools,
                                                     core::AgentKind agent, std::string_view argument,
                                                     const core::Identity& identity);

// The answer's form: [{"id", "label", "desc"}, …] in list order.
nlohmann::ordered_json models_json(const std::vector<ModelEntry>& models);

// Readings of the programs' answers.
std::vector<ModelEntry> claude_models_from_answer(const nlohmann::json& answer);
std::vector<ModelEntry> claude_fixed_models();
std::vector<ModelEntry> codex_models_from_answer(const nlohmann::json& answer);
std::optional<ModelEntry> parse_agy_model_line(std::string_view line);
ModelEntry parse_ollama_list_line(std::string_view line);

}  // namespace savrun::usage
