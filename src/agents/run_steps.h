// What a run reports besides its answer: the steps the agent took, the
// skills and MCP servers it used, and the progress notes it confirmed.
//
// The step log is shared by every thread that records steps for one run
// (the output readers, the transports' step sinks) and by the run's
// preparation, which copies it into the result when the run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/run_step.h"

namespace savrun::agents {

// The step itself is core's, shared with the ACP sessions.
using core::RunStep;
using core::StepKind;
using core::StepLevel;
using core::step_kind_name;
using core::step_level_name;

// A stored step: t is milliseconds from the run's start to its recording.
struct TimedStep {
    RunStep step;
    std::uint64_t t = 0;

    friend bool operator==(const TimedStep&, const TimedStep&) = default;
};

inline constexpr std::size_t kStepLogLimit = 400;

// The steps of one run, at most kStepLogLimit; later steps are not stored.
// Lock: its own mutex, taken only to store or copy, never while an event is
// emitted and never together with another lock.
class StepLog {
public:
    // Stores the steps in order, each with the same t, while there is room.
    void append(std::span<const RunStep> steps, std::uint64_t t);
    std::vector<TimedStep> copy() const;
    std::size_t size() const;
    // True when `step` differs from the one this last answered true for:
    // a page is shown a step only when it changes.
    bool changes_shown(const RunStep& step);

private:
    mutable std::mutex mutex_;
    std::vector<TimedStep> entries_;
    std::optional<RunStep> shown_;
};

enum class ToolKind { Skill, Mcp };
std::string_view tool_kind_name(ToolKind kind);

// How many times the agent used one skill (key: its id) or one MCP server
// (key: the server's name) during the run.
struct ToolUse {
    ToolKind kind = ToolKind::Skill;
    std::string key;
    std::uint32_t count = 0;

    friend bool operator==(const ToolUse&, const ToolUse&) = default;
};

// "kind", "level", "text", then "detail" and "command" only when present.
void write_step_fields(nlohmann::ordered_json& object, const RunStep& step);
// The same fields as JSON text, each after a comma, as base::json_text
// writes them.
void append_step_fields_text(std::string& out, const RunStep& step);
// [{"t", step fields…}, …]
nlohmann::ordered_json steps_json(std::span<const TimedStep> steps);
// [{"kind", "key", "count"}, …]
nlohmann::ordered_json tools_used_json(std::span<const ToolUse> uses);

// The notes of the agent's "AVANCE:" lines (any ASCII case, also behind
// markdown bullets and emphasis), without empty notes and repeats, in order.
std::vector<std::string> extract_progress_notes(std::string_view text);
// The same for one more piece of a text whose pieces are joined by line
// feeds: its new notes are added to `notes`.
void add_progress_notes(std::vector<std::string>& notes, std::string_view text);

// The text without white space at its ends; past `limit` characters, its
// first `limit` characters and "…".
std::string clip_text(std::string_view text, std::size_t limit);

}  // namespace savrun::agents
