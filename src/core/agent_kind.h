// The closed list of agents, in their fixed order.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace savrun::core {

enum class AgentKind {
    Claude = 0,
    Codex = 1,
    Antigravity = 2,
    Ollama = 3,
    Qwen = 4,
    Deepagents = 5,
    Vibe = 6,
    Opencode = 7,
    Muse = 8,
    Kimi = 9,
    Grok = 10,
};

inline constexpr std::array<std::string_view, 11> kAgentNames = {
    "claude", "codex", "antigravity", "ollama", "qwen", "deepagents",
    "vibe",   "opencode", "muse",     "kimi",   "grok"};

inline constexpr std::array<AgentKind, 11> kAllAgents = {
    AgentKind::Claude, AgentKind::Codex, AgentKind::Antigravity, AgentKind::Ollama,
    AgentKind::Qwen,   AgentKind::Deepagents, AgentKind::Vibe,   AgentKind::Opencode,
    AgentKind::Muse,   AgentKind::Kimi,   AgentKind::Grok};

// The kind's JSON name ("claude", …).
constexpr std::string_view agent_name(AgentKind kind) { return kAgentNames[static_cast<int>(kind)]; }

// "Claude", "Codex", … "Grok Build": the name the user reads in messages.
constexpr std::string_view agent_display_name(AgentKind kind) {
    constexpr std::array<std::string_view, 11> kNames = {
        "Claude",       "Codex",    "Antigravity", "Ollama",    "Qwen Code", "DeepAgents",
        "Mistral Vibe", "OpenCode", "Muse Code",   "Kimi Code", "Grok Build"};
    return kNames[static_cast<int>(kind)];
}

// Kimi Code and Grok Build: agents this platform does not enable yet.
constexpr bool is_candidate(AgentKind kind) { return kind == AgentKind::Kimi || kind == AgentKind::Grok; }

// Exact, case-sensitive match of the JSON name.
constexpr std::optional<AgentKind> agent_from_name(std::string_view name) {
    for (auto kind : kAllAgents)
        if (agent_name(kind) == name) return kind;
    return std::nullopt;
}

}  // namespace savrun::core
