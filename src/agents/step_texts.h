// The short Spanish steps a run shows live ("Leyendo", "Editando",
// "Ejecutando comando" …), read from each line of Claude Code's stream-json
// and Codex's exec events, and the error and warning steps of an agent's
// standard error. None of these fails: a line that cannot be read gives no
// step.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agents/run_steps.h"
#include "core/agent_kind.h"

namespace savrun::agents {

// How many tool calls a line opens (positive) or closes (negative): Claude
// "assistant" tool_use blocks and "user" tool_result blocks, Codex
// item.started / item.completed of web searches, file changes, MCP calls
// and commands. 0 for other agents and lines.
std::int64_t open_tool_call_change(core::AgentKind agent, const nlohmann::json& value);

// The per-run state of the step texts: which tool each Claude tool_use id
// named, so that its result can be read by the tool's name. Called from the
// standard-output reader only; its lock covers one line's steps.
class StepTexts {
public:
    explicit StepTexts(core::AgentKind agent) : agent_(agent) {}

    // The steps of one decoded JSON line, in the order of its elements.
    std::vector<RunStep> line_steps(const nlohmann::json& value);
    // The steps of an "assistant" line of these text blocks only, added to
    // `steps`: the same as line_steps() of that line.
    void text_steps(std::span<const std::string_view> texts, std::vector<RunStep>& steps) const;

private:
    std::vector<RunStep> claude_assistant_steps(const nlohmann::json& content);
    std::vector<RunStep> claude_user_steps(const nlohmann::json& content);
    std::vector<RunStep> claude_retry_steps(const nlohmann::json& value);

    core::AgentKind agent_;
    std::mutex mutex_;
    std::map<std::string, std::string> tool_names_;
};

// The step of one standard-error line: error for " ERROR " inside it, for
// "ERROR…", "error:…" and "Error:…"; warn for exactly "WARN", a five-byte
// "WARN…", " WARN " inside it, "WARN…", "warning:…" and "Warning:…"; none
// otherwise. Escapes and white space are removed first; the text is what
// follows the first " ERROR " (else " WARN "), cut to 240 characters.
// Codex's own log lines (a timestamp, the level and the Rust module that
// logged: "… ERROR codex_models_manager::manager: …") give none: they are
// the program's internals, and what the user needs Codex says in its events.
std::optional<RunStep> stderr_line_step(std::string_view line, core::AgentKind agent);

}  // namespace savrun::agents
