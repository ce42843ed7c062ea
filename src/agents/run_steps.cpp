/*
 * Stores the timed steps of a run behind a mutex, turns steps and tool counts into JSON, and draws
 * progress notes and clipped excerpts out of text. Steps enter the log through append and leave it
 * as a copy, which steps_json can then serialize without holding the lock. A step's fields have
 * two writers, one filling a JSON object and one appending raw text, and both must keep the same
 * names, order and optional members.
 */
#include "agents/run_steps.h"

#include <algorithm>

#include "base/json_text.h"
#include "base/text.h"
#include "base/utf8.h"

namespace savrun::agents {

std::string_view tool_kind_name(ToolKind kind) { return kind == ToolKind::Mcp ? "mcp" : "skill"; }

void StepLog::append(std::span<const RunStep> steps, std::uint64_t t) {
    std::lock_guard lock(mutex_);
    for (const auto& step : steps) {
        // A batch that meets the limit is stored in part: with 398 entries held, the first two of
        // five steps go in and the other three are dropped.
        if (entries_.size() >= kStepLogLimit) break;
        entries_.push_back(TimedStep{step, t});
    }
}

std::vector<TimedStep> StepLog::copy() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

bool StepLog::changes_shown(const RunStep& step) {
    std::lock_guard lock(mutex_);
    // The comparison and the store share one lock, so of two threads bringing the same new step
    // only one gets true. Nothing has been shown at first, so the first step counts as a change.
    if (shown_ && *shown_ == step) return false;
    shown_ = step;
    return true;
}

std::size_t StepLog::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void write_step_fields(nlohmann::ordered_json& object, const RunStep& step) {
    object["kind"] = step_kind_name(step.kind);
    object["level"] = step_level_name(step.level);
    object["text"] = step.text;
    if (step.detail) object["detail"] = *step.detail;
    if (step.command) object["command"] = *step.command;
}

void append_step_fields_text(std::string& out, const RunStep& step) {
    // Begins with a comma, so the caller must already have written a member into the open object,
    // and must close that object itself.
    out += R"(,"kind":)";
    base::append_json_string_lossy(out, step_kind_name(step.kind));
    out += R"(,"level":)";
    base::append_json_string_lossy(out, step_level_name(step.level));
    out += R"(,"text":)";
    base::append_json_string_lossy(out, step.text);
    if (step.detail) {
        out += R"(,"detail":)";
        base::append_json_string_lossy(out, *step.detail);
    }
    if (step.command) {
        out += R"(,"command":)";
        base::append_json_string_lossy(out, *step.command);
    }
}

nlohmann::ordered_json steps_json(std::span<const TimedStep> steps) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& entry : steps) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["t"] = entry.t;
        write_step_fields(item, entry.step);
        out.push_back(std::move(item));
    }
    return out;
}

nlohmann::ordered_json tools_used_json(std::span<const ToolUse> uses) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& use : uses) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["kind"] = tool_kind_name(use.kind);
        item["key"] = use.key;
        item["count"] = use.count;
        out.push_back(std::move(item));
    }
    return out;
}

namespace {

constexpr std::string_view kProgressMarker = "AVANCE:";

std::string_view trim_start_of(std::string_view text, std::string_view chars) {
    const auto start = text.find_first_not_of(chars);
    return start == std::string_view::npos ? std::string_view{} : text.substr(start);
}

std::string_view trim_both_of(std::string_view text, std::string_view chars) {
    text = trim_start_of(text, chars);
    const auto end = text.find_last_not_of(chars);
    return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

}  // namespace

std::vector<std::string> extract_progress_notes(std::string_view text) {
    std::vector<std::string> notes;
    add_progress_notes(notes, text);
    return notes;
}

void add_progress_notes(std::vector<std::string>& notes, std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        // For a last line without a line feed this passes the text's size, which ends the loop.
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);

        // Bullets ("- ", "* ") and bold markers may stand before the marker.
        line = trim_start_of(base::trim_unicode_whitespace(line), " *-");
        if (line.size() < kProgressMarker.size() ||
            !base::ascii_iequals(line.substr(0, kProgressMarker.size()), kProgressMarker))
            continue;
        // From "- **AVANCE:** listo" the earlier trim leaves "AVANCE:** listo", and this one
        // yields "listo". A hyphen is not trimmed here, so a note may begin with one.
        const auto note = trim_both_of(line.substr(kProgressMarker.size()), " *");
        if (note.empty()) continue;
        // The search also covers notes from earlier calls, so a repeat in a later piece is dropped
        // too. The comparison is exact, including case.
        if (std::find(notes.begin(), notes.end(), note) != notes.end()) continue;
        notes.emplace_back(note);
    }
}

std::string clip_text(std::string_view text, std::size_t limit) {
    const auto trimmed = base::trim_unicode_whitespace(text);
    std::size_t pos = 0;
    for (std::size_t chars = 0; chars < limit && pos < trimmed.size(); ++chars) base::utf8_next(trimmed, pos);
    // Text of exactly the limit ends here without an ellipsis. With limit 3, "abc" comes back
    // whole and "abcd" becomes "abc…", one character over the limit.
    if (pos >= trimmed.size()) return std::string(trimmed);
    std::string out(trimmed.substr(0, pos));
    out += "…";
    return out;
}

}  // namespace savrun::agents
