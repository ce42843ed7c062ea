/*
 * Turns a tool's output, or members of an agent's JSON line, into the short texts that steps show.
 * The functions over output lines share one walker and differ in when their callback stops it: at
 * the third warning, at the first line, or not before the end. The JSON readers check the shape at
 * each level before going deeper, so a line of another form gives an empty result instead of an
 * exception.
 */
#include "agents/step_helpers.h"

#include "agents/parsed_output.h"
#include "agents/run_text.h"
#include "base/text.h"

namespace savrun::agents {

namespace {

using nlohmann::json;

constexpr std::size_t kInfoDetailChars = 180;
constexpr std::size_t kWarningChars = 220;
constexpr std::size_t kWarningSteps = 3;
constexpr std::size_t kCutTextChars = 80;

// Calls `fn` with each line of the text cleaned of escapes and white space,
// skipping the empty ones, until it answers false.
template <class Fn>
void for_each_clean_line(std::string_view text, Fn fn) {
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        auto line = text.substr(start, end - start);
        // One past the line feed; for a last line without one this lies beyond the text and ends
        // the loop.
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        const auto stripped = strip_ansi(line);
        // Points into data of this iteration, so a callback that keeps the line must copy it, as
        // last_clean_line does.
        const auto clean = base::trim_unicode_whitespace(stripped);
        if (clean.empty()) continue;
        if (!fn(clean)) return;
    }
}

// The blanks around "warn" keep longer words out: "2 warnings generated" does not count, while
// "WARNING: unused" does by its start.
bool is_warning_line(std::string_view line) {
    const auto lower = lower_case(line);
    return lower.starts_with("warn") || lower.find(" warn ") != std::string::npos ||
           lower.find("warning:") != std::string::npos;
}

}  // namespace

std::optional<std::string> update_content_text(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto content = value.find("content");
    if (content == value.end()) return std::nullopt;
    const auto* text = string_member(*content, "text");
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::string> tool_input_path(const json& input) {
    // A key whose value is not a string is passed over: a null "file_path" beside "path": "a.txt"
    // gives "a.txt".
    for (auto key : {"file_path", "path", "notebook_path"})
        if (const auto* path = string_member(input, key)) return *path;
    return std::nullopt;
}

std::size_t count_content_blocks(const json& value, std::string_view name) {
    if (!value.is_object()) return 0;
    auto message = value.find("message");
    if (message == value.end() || !message->is_object()) return 0;
    auto content = message->find("content");
    // Content given as a plain string holds no blocks and counts 0.
    if (content == message->end() || !content->is_array()) return 0;
    std::size_t count = 0;
    for (const auto& element : *content) {
        const auto* type = string_member(element, "type");
        if (type && *type == name) ++count;
    }
    return count;
}

RunStep info_step(StepKind kind, std::string text, std::string_view detail) {
    return RunStep{kind, StepLevel::Info, std::move(text), truncate_ellipsis(detail, kInfoDetailChars), std::nullopt};
}

std::vector<RunStep> warning_steps(std::string_view text) {
    std::vector<RunStep> steps;
    for_each_clean_line(text, [&](std::string_view line) {
        if (is_warning_line(line))
            steps.push_back(
                RunStep{StepKind::Warn, StepLevel::Warn, truncate_ellipsis(line, kWarningChars), std::nullopt, std::nullopt});
        // Answers false once the third warning is in, so the rest of a long output is not cleaned
        // for nothing.
        return steps.size() < kWarningSteps;
    });
    return steps;
}

std::vector<std::string> change_paths(const json& item) {
    std::vector<std::string> paths;
    if (!item.is_object()) return paths;
    auto changes = item.find("changes");
    if (changes == item.end() || !changes->is_array()) return paths;
    // Changes without a string path are left out, so the list can be shorter than "changes"; the
    // count of further files in codex_steps comes from this list.
    for (const auto& change : *changes)
        if (const auto* path = string_member(change, "path")) paths.push_back(*path);
    return paths;
}

std::vector<std::string> cut_texts(const std::vector<std::string>& texts, std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < texts.size() && i < n; ++i) out.push_back(truncate_ellipsis(texts[i], kCutTextChars));
    return out;
}

std::string last_clean_line(std::string_view text, std::string_view fallback) {
    std::optional<std::string> last;
    for_each_clean_line(text, [&](std::string_view line) {
        // Overwritten by each later line, so the whole text is walked; first_clean_line stops
        // after one.
        last = std::string(line);
        return true;
    });
    return last ? std::move(*last) : std::string(fallback);
}

std::string first_clean_line(std::string_view text, std::string_view fallback) {
    std::optional<std::string> first;
    for_each_clean_line(text, [&](std::string_view line) {
        first = std::string(line);
        return false;
    });
    return first ? std::move(*first) : std::string(fallback);
}

}  // namespace savrun::agents
