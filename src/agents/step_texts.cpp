/*
 * Translates one parsed output line of Claude or Codex, or one raw line of standard error, into
 * the steps shown to the user. Claude's lines depend on each other: an assistant line stores a
 * tool call's name under its id, and the user line with the result takes it out again, so lines
 * must come in the order they were written. That map is the only state kept between lines, and
 * line_steps holds the mutex while it is used. Codex items name their own type and need no such
 * memory. open_tool_call_change reads the same lines but only answers a difference for its caller
 * to add up.
 */
#include "agents/step_texts.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "agents/parsed_output.h"
#include "agents/run_text.h"
#include "agents/step_helpers.h"
#include "base/text.h"

namespace savrun::agents {

namespace {

using nlohmann::json;
using core::AgentKind;

constexpr std::size_t kSayChars = 700;
constexpr std::size_t kErrorChars = 260;
constexpr std::size_t kPatternChars = 120;
constexpr std::size_t kExitLineChars = 200;
constexpr std::size_t kStderrChars = 240;
constexpr std::size_t kChangedFilesShown = 3;

// Lives as long as the program, so member can answer a reference to it when there is nothing to
// refer to.
const json kNull;

// A missing key, an explicit null and a parent that is no object all read as null, so calls can be
// nested without tests in between. The reference otherwise points into the given object and must
// not outlive it.
const json& member(const json& object, std::string_view key) {
    if (!object.is_object()) return kNull;
    auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

// Only a missing or non-string member gives the fallback; an empty string is kept as it is.
std::string string_or(const json& object, std::string_view key, std::string_view fallback) {
    const auto* text = string_member(object, key);
    return text ? *text : std::string(fallback);
}

RunStep step(StepKind kind, std::string text, std::optional<std::string> detail = std::nullopt,
             std::optional<std::string> command = std::nullopt) {
    const auto level = kind == StepKind::Error ? StepLevel::Error : kind == StepKind::Warn ? StepLevel::Warn : StepLevel::Info;
    return RunStep{kind, level, std::move(text), std::move(detail), std::move(command)};
}

// Trimming serves only the test for blank text; the step keeps the value's own white space, cut to
// 700 characters.
std::optional<RunStep> say_text_step(std::string_view value) {
    if (base::trim_unicode_whitespace(value).empty()) return std::nullopt;
    return step(StepKind::Say, truncate_ellipsis(value, kSayChars));
}

std::optional<RunStep> say_step(const json& text) {
    // Must come before get_ref, which throws when the value is not a string.
    if (!text.is_string()) return std::nullopt;
    return say_text_step(text.get_ref<const std::string&>());
}

std::optional<RunStep> claude_tool_step(const std::string& name, const json& input) {
    if (name == "Bash" || name == "PowerShell") {
        const auto* command = string_member(input, "command");
        auto label = shell_command_label(command ? *command : std::string());
        // The label goes in twice, as the detail and as the step's command.
        return step(StepKind::Cmd, "Ejecutando comando", label, label);
    }
    auto path_step = [&](StepKind kind, std::string text) -> std::optional<RunStep> {
        auto path = tool_input_path(input);
        // Without a path there is no step at all, since "Leyendo" alone would not say what is
        // read.
        if (!path) return std::nullopt;
        return info_step(kind, std::move(text), *path);
    };
    if (name == "Read") return path_step(StepKind::Read, "Leyendo");
    if (name == "Edit" || name == "MultiEdit" || name == "NotebookEdit") return path_step(StepKind::Edit, "Editando");
    if (name == "Write") return path_step(StepKind::Edit, "Escribiendo");
    if (name == "Grep" || name == "Glob")
        return step(StepKind::Read, "Buscando", truncate_ellipsis(string_or(input, "pattern", "en el proyecto"), kPatternChars));
    if (name == "Task" || name == "Agent") return step(StepKind::Step, "Pasando una parte a un subagente");
    if (name == "WebFetch" || name == "WebSearch") return step(StepKind::Step, "Consultando la web");
    // "mcp__files__read_all" leaves "files__read_all" after the five-character prefix, which
    // splits at the first "__" into the server "files" and the detail "read_all".
    if (name.starts_with("mcp__")) {
        std::string_view rest = std::string_view(name).substr(5);
        const auto split = rest.find("__");
        const auto server = split == std::string_view::npos ? rest : rest.substr(0, split);
        std::optional<std::string> tool;
        // "mcp__files__" ends right after the separator and "mcp__files" has none; both give a
        // step without detail.
        if (split != std::string_view::npos && split + 2 < rest.size()) tool = std::string(rest.substr(split + 2));
        return step(StepKind::Step, "Usando " + std::string(server), std::move(tool));
    }
    return step(StepKind::Step, "Usando", name);
}

// item.exit_code when it is an integer that fits a signed 64-bit number.
std::optional<std::int64_t> exit_code_of(const json& item) {
    const auto& code = member(item, "exit_code");
    // Tested first because is_number_integer is also true for unsigned values, and reading one
    // above the signed maximum as signed would change its value. 9223372036854775808 therefore
    // gives none.
    if (code.is_number_unsigned()) {
        const auto value = code.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (code.is_number_integer()) return code.get<std::int64_t>();
    return std::nullopt;
}

std::vector<RunStep> codex_steps(const json& value) {
    std::vector<RunStep> steps;
    const auto* type = string_member(value, "type");
    const auto& item = member(value, "item");
    const auto* item_type = string_member(item, "type");
    if (!type || !item.is_object() || !item_type) return steps;
    const std::string server = string_or(item, "server", "mcp");
    const std::string tool = string_or(item, "tool", "?");

    // A command or MCP call is announced when it starts, so its completion adds a step only for a
    // failure or for warnings. Messages and file changes are shown on completion alone.
    if (*type == "item.started") {
        if (*item_type == "command_execution") {
            auto label = shell_command_label(string_or(item, "command", ""));
            steps.push_back(step(StepKind::Cmd, "Ejecutando comando", label, label));
        } else if (*item_type == "mcp_tool_call") {
            steps.push_back(step(StepKind::Step, "Usando " + server, tool));
        }
        return steps;
    }
    if (*type != "item.completed") return steps;

    if (*item_type == "agent_message") {
        if (auto say = say_step(member(item, "text"))) steps.push_back(std::move(*say));
    } else if (*item_type == "file_change") {
        const auto paths = change_paths(item);
        if (paths.empty()) return steps;
        std::string detail;
        for (const auto& shown : cut_texts(paths, kChangedFilesShown)) {
            if (!detail.empty()) detail += ", ";
            detail += shown;
        }
        // Five paths show the first three followed by " y 2 más"; exactly three get no suffix.
        if (paths.size() > kChangedFilesShown) detail += " y " + std::to_string(paths.size() - kChangedFilesShown) + " más";
        steps.push_back(step(StepKind::Edit, "Editando", std::move(detail)));
    } else if (*item_type == "command_execution") {
        const std::string output = string_or(item, "aggregated_output", "");
        const auto code = exit_code_of(item);
        // A missing or unreadable exit code is not taken for a failure: the output is then
        // searched for warnings, as with code 0.
        if (code && *code != 0) {
            // The last line with content usually names the cause. Code 2 with the output
            // "building\nno rule\n" gives "Terminó con código 2: no rule".
            auto line = last_clean_line(output, "");
            auto text = "Terminó con código " + std::to_string(*code);
            if (!line.empty()) text += ": " + truncate_ellipsis(line, kExitLineChars);
            steps.push_back(step(StepKind::Error, std::move(text)));
        } else {
            steps = warning_steps(output);
        }
    } else if (*item_type == "mcp_tool_call") {
        const auto& error = member(item, "error");
        // A null error and a missing one both mean that the call went well, and its start has
        // already been shown.
        if (error.is_null()) return steps;
        const auto message = string_or(error, "message", "falló");
        // Cut after joining, so the server and tool names use up part of the 260 characters.
        steps.push_back(step(StepKind::Error, truncate_ellipsis(server + " · " + tool + ": " + message, kErrorChars)));
    }
    return steps;
}

// Start and completion pass the same test, so an item type counted as opened is also counted as
// closed. An agent_message is neither.
bool counts_as_codex_tool(const json& value) {
    const auto* item_type = string_member(member(value, "item"), "type");
    return item_type && (*item_type == "web_search" || *item_type == "file_change" || *item_type == "mcp_tool_call" ||
                         *item_type == "command_execution");
}

}  // namespace

std::int64_t open_tool_call_change(AgentKind agent, const json& value) {
    const auto* type = string_member(value, "type");
    if (!type) return 0;
    if (agent == AgentKind::Claude) {
        // One line may carry several calls: two tool_use blocks give 2, and a later user line with
        // both tool_result blocks gives -2.
        if (*type == "assistant") return static_cast<std::int64_t>(count_content_blocks(value, "tool_use"));
        if (*type == "user") return -static_cast<std::int64_t>(count_content_blocks(value, "tool_result"));
    } else if (agent == AgentKind::Codex && counts_as_codex_tool(value)) {
        if (*type == "item.started") return 1;
        if (*type == "item.completed") return -1;
    }
    return 0;
}

std::vector<RunStep> StepTexts::line_steps(const json& value) {
    std::lock_guard lock(mutex_);
    if (agent_ == AgentKind::Codex) return codex_steps(value);
    if (agent_ != AgentKind::Claude) return {};
    const auto* type = string_member(value, "type");
    // Handled before the content test below, which would drop a system line that has no
    // message.content array.
    if (type && *type == "system") return claude_retry_steps(value);
    const auto& content = member(member(value, "message"), "content");
    if (!type || !content.is_array()) return {};
    if (*type == "assistant") return claude_assistant_steps(content);
    if (*type == "user") return claude_user_steps(content);
    return {};
}

void StepTexts::text_steps(std::span<const std::string_view> texts, std::vector<RunStep>& steps) const {
    if (agent_ != AgentKind::Claude) return;
    // Goes through the same builder as the text blocks in claude_assistant_steps, so a text gives
    // the same step by either way. Steps are appended, and those already in the caller's list
    // stay.
    for (const auto text : texts)
        if (auto say = say_text_step(text)) steps.push_back(std::move(*say));
}

// Claude Code retries a request it could not send ("system"/"api_retry":
// attempt n of max_retries, the wait in retry_delay_ms); without an HTTP
// status (error_status null) no answer came at all: the network is down.
std::vector<RunStep> StepTexts::claude_retry_steps(const json& value) {
    const auto* subtype = string_member(value, "subtype");
    // A retry that does carry an HTTP status gives no step here, because the service was reached.
    if (!subtype || *subtype != "api_retry" || !member(value, "error_status").is_null()) return {};
    const auto& attempt = member(value, "attempt");
    const auto& most = member(value, "max_retries");
    const auto& delay = member(value, "retry_delay_ms");
    if (!attempt.is_number_unsigned() || !most.is_number_unsigned() || !delay.is_number()) return {};
    const double ms = std::max(0.0, delay.get<double>());
    // Limited to between 0 and one day before the conversion, since a double outside the integer's
    // range must not be cast. Part of a second rounds up: 1500 ms shows as 2 s.
    const auto seconds = static_cast<std::uint64_t>(std::ceil(std::min(ms, 86'400'000.0) / 1000.0));
    return {step(StepKind::Warn, fmt::format("Sin conexión con Anthropic; reintento {} de {} en {} s",
                                             attempt.get<std::uint64_t>(), most.get<std::uint64_t>(), seconds))};
}

std::vector<RunStep> StepTexts::claude_assistant_steps(const json& content) {
    std::vector<RunStep> steps;
    for (const auto& element : content) {
        const auto* type = string_member(element, "type");
        if (!type) continue;
        if (*type == "text") {
            if (auto say = say_step(member(element, "text"))) steps.push_back(std::move(*say));
        } else if (*type == "tool_use") {
            const auto name = string_or(element, "name", "herramienta");
            // Stored even when the call gives no step of its own, because its result is judged by
            // this name later.
            if (const auto* id = string_member(element, "id")) tool_names_.insert_or_assign(*id, name);
            if (auto tool = claude_tool_step(name, member(element, "input"))) steps.push_back(std::move(*tool));
        }
    }
    return steps;
}

std::vector<RunStep> StepTexts::claude_user_steps(const json& content) {
    std::vector<RunStep> steps;
    for (const auto& element : content) {
        const auto* type = string_member(element, "type");
        if (!type || *type != "tool_result") continue;
        std::optional<std::string> name;
        if (const auto* id = string_member(element, "tool_use_id")) {
            // Taking the entry out keeps the map down to calls whose result has not come. A second
            // result with the same id finds no name and so yields no warnings.
            if (auto entry = tool_names_.extract(*id)) name = std::move(entry.mapped());
        }
        const auto result = content_text(member(element, "content"));
        // Only a boolean true counts as failure; a missing is_error or one of another type does
        // not.
        if (const auto& failed = member(element, "is_error"); failed.is_boolean() && failed.get<bool>()) {
            steps.push_back(step(StepKind::Error, truncate_ellipsis(first_clean_line(result, "La herramienta falló"), kErrorChars)));
        } else if (name && (*name == "Bash" || *name == "PowerShell")) {
            for (auto& warning : warning_steps(result)) steps.push_back(std::move(warning));
        }
    }
    return steps;
}

namespace {

bool is_module_path_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// "2026-12-28T05:51:10.799348Z ERROR codex_models_manager::manager: …": a
// UTC timestamp, blanks, an upper-case level, blanks, a module path with
// "::" in it and a colon.
bool is_codex_log_line(std::string_view s) {
    // The length test comes first because it makes the fixed positions 4 and 10 valid to read.
    if (s.size() < 20 || s[4] != '-' || s[10] != 'T') return false;
    auto at = s.find(' ');
    // The caller trims the line, so the first blank is never at position 0 and the character
    // before it exists.
    if (at == std::string_view::npos || s[at - 1] != 'Z') return false;
    at = s.find_first_not_of(' ', at);
    const auto level_end = s.find(' ', at);
    if (at == std::string_view::npos || level_end == std::string_view::npos) return false;
    for (auto c : s.substr(at, level_end - at))
        if (c < 'A' || c > 'Z') return false;
    at = s.find_first_not_of(' ', level_end);
    if (at == std::string_view::npos) return false;
    // Looks for a colon with a blank after it, which passes over the "::" inside the path: "a::b:
    // text" gives the path "a::b".
    const auto colon = s.find(": ", at);
    if (colon == std::string_view::npos) return false;
    const auto path = s.substr(at, colon - at);
    if (path.find("::") == std::string_view::npos) return false;
    // A blank or upper-case letter means that the colon belonged to ordinary message text, and the
    // line is not dropped as a log line.
    for (auto c : path)
        if (!is_module_path_char(c) && c != ':') return false;
    return true;
}

}  // namespace

std::optional<RunStep> stderr_line_step(std::string_view line, core::AgentKind agent) {
    const auto stripped = strip_ansi(line);
    const auto s = base::trim_unicode_whitespace(stripped);
    if (s.empty()) return std::nullopt;
    // Must come before the level tests, where the " ERROR " in such a log line would make it an
    // error step.
    if (agent == core::AgentKind::Codex && is_codex_log_line(s)) return std::nullopt;

    std::optional<StepKind> kind;
    // The first match decides, so a line that holds both " WARN " and " ERROR " is an error.
    if (s.find(" ERROR ") != std::string_view::npos) kind = StepKind::Error;
    else if (s.size() <= 4) { if (s == "WARN") kind = StepKind::Warn; }
    else if (s.starts_with("ERROR")) kind = StepKind::Error;
    else if (s.size() == 5) { if (s.starts_with("WARN")) kind = StepKind::Warn; }
    else if (s.starts_with("error:") || s.starts_with("Error:")) kind = StepKind::Error;
    else if (s.find(" WARN ") != std::string_view::npos || s.starts_with("WARN") || s.starts_with("warning:") ||
             s.starts_with("Warning:"))
        kind = StepKind::Warn;
    // Lines that show no level give no step, so progress output stays out of the live view.
    if (!kind) return std::nullopt;

    std::string_view text = s;
    // Drops what stands before the level and the level itself, 7 characters for " ERROR " and 6
    // for " WARN ": "12:00 WARN disk low" shows "disk low". A line that begins with its level,
    // such as "error: no space", has no blank before it and is shown whole.
    if (auto at = s.find(" ERROR "); at != std::string_view::npos) text = s.substr(at + 7);
    else if (auto warn = s.find(" WARN "); warn != std::string_view::npos) text = s.substr(warn + 6);
    return step(*kind, truncate_ellipsis(text, kStderrChars));
}

}  // namespace savrun::agents
