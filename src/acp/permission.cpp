/*
 * Decides whether a tool call the agent asks about may run, and answers in the protocol's terms.
 * handle_session_request fills in a command announced earlier when the request lacks one, then
 * passes the call to decide_permission, which judges by its kind or, failing that, by the
 * connectors' names and tools. For a command line, a small shell lexer splits the text into
 * segments and the program of each is held against the allowed list; syntax the lexer gives up on
 * is refused. The decision then picks one of the offered options, and a refusal is also reported
 * as a warning step. A separate loop drains standard error.
 */
#include "acp/permission.h"

#include <array>

#include <fmt/format.h>

#include "acp/connection_internal.h"
#include "acp/json_members.h"

#include "base/text.h"
#include "base/utf8.h"

namespace savrun::acp {

namespace {

using core::RunStep;
using Kind = CommandCheck::Kind;

bool is_blank(std::string_view text) { return base::trim_unicode_whitespace(text).empty(); }

// Whole code points let the lexer look at the next character, and the matchers at a hit's
// neighbours, without landing inside a multi-byte sequence. Invalid input becomes the replacement
// character.
std::u32string to_u32(std::string_view text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();) out.push_back(base::utf8_next(text, pos).value_or(base::kReplacementChar));
    return out;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// ---- The lexer ----------------------------------------------------------------

using Segment = std::vector<std::string>;

// The command line as segments of words; none for syntax it does not review.
std::optional<std::vector<Segment>> lex_command_line(std::string_view line) {
    const auto chars = to_u32(line);
    enum class State { Plain, Single, Double } state = State::Plain;
    std::vector<Segment> segments;
    Segment segment;
    std::string word;
    // Tells an empty quoted word from no word at all: '' sets it without adding a character, so
    // end_word still pushes an empty string, while repeated blanks push nothing.
    bool started = false;
    auto end_word = [&] {
        if (started) segment.push_back(std::exchange(word, {}));
        started = false;
    };
    auto end_segment = [&] {
        end_word();
        segments.push_back(std::exchange(segment, {}));
    };
    auto append = [&](char32_t c) {
        base::append_utf8(word, c);
        started = true;
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i];
        const bool has_next = i + 1 < chars.size();
        const char32_t next = has_next ? chars[i + 1] : 0;
        if (state == State::Single) {
            if (c == U'\'') state = State::Plain;
            else append(c);
            continue;
        }
        // Command substitution runs a program that no segment would show, so it ends the review
        // outside quotes and inside double ones. Single quotes are handled above because a shell
        // takes these characters literally there.
        if (c == U'$' && next == U'(') return std::nullopt;
        if (c == U'`') return std::nullopt;
        if (state == State::Double) {
            if (c == U'"') {
                state = State::Plain;
            } else if (c == U'\\') {
                if (!has_next) return std::nullopt;
                // Inside double quotes a backslash disappears only before these four: "a\$b" gives
                // a$b, while "a\tb" keeps all four of its characters.
                if (next == U'"' || next == U'$' || next == U'\\' || next == U'`') {
                    append(next);
                } else {
                    append(c);
                    append(next);
                }
                ++i;
            } else {
                append(c);
            }
            continue;
        }
        switch (c) {
            case U' ':
            case U'\t':
            case U'\r':
                end_word();
                break;
            case U'\'':
                state = State::Single;
                started = true;
                break;
            case U'"':
                state = State::Double;
                started = true;
                break;
            case U'&':
                // In 2>&1 the ampersand belongs to the redirection and stays in the word.
                // Otherwise it ends the segment, so a && b yields [a], [] and [b], and
                // check_command_line passes over the empty one.
                if (i > 0 && (chars[i - 1] == U'<' || chars[i - 1] == U'>') && started) append(c);
                else end_segment();
                break;
            case U';':
            case U'|':
            case U'\n':
                end_segment();
                break;
            case U'(':
            case U')':
                return std::nullopt;
            case U'\\':
                if (!has_next) return std::nullopt;
                // A backslash before a line break joins the two lines and adds nothing; before
                // another character it makes that one literal, so a\;b is one word and does not
                // split the segment.
                if (next != U'\n') append(next);
                ++i;
                break;
            default:
                append(c);
        }
    }
    if (state != State::Plain) return std::nullopt;
    // The last command has no separator after it, so it is closed here. An empty line gives one
    // empty segment, not an empty list.
    end_segment();
    return segments;
}

// "NAME=…" with NAME an ASCII letter or "_" followed by letters, digits or
// "_": the name, else none.
std::optional<std::string> assignment_name(std::string_view word) {
    const auto eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    const auto name = word.substr(0, eq);
    if (!is_ascii_letter(name[0]) && name[0] != '_') return std::nullopt;
    for (char c : name)
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return std::nullopt;
    return std::string(name);
}

// Names whose assignment changes how programs are found or loaded.
bool is_protected_name(const std::string& upper) {
    static constexpr std::array<std::string_view, 6> kExact = {"PATH", "PATHEXT", "SHELL", "ENV", "IFS", "BASH_ENV"};
    static constexpr std::array<std::string_view, 5> kPrefixes = {"LD_", "DYLD_", "GIT_", "PYTHON", "NODE_"};
    // Must come before the prefixes, since NODE_ would catch it. The lists are in capitals, so the
    // caller has to raise the name first.
    if (upper == "NODE_ENV") return false;
    for (auto exact : kExact)
        if (upper == exact) return true;
    for (auto prefix : kPrefixes)
        if (upper.starts_with(prefix)) return true;
    return false;
}

// The only assignments that may stand in front of a program: they select
// a mode, they do not change what runs.
bool may_lead_program(const std::string& upper) { return upper == "NODE_ENV" || upper == "CI"; }

// ---- Connector matching -------------------------------------------------------

bool is_word_char(char32_t c) { return base::is_unicode_letter_or_digit(c); }

// Needs a hit with no letter or digit on either side: "git" is found in "git: status" but not in
// "github". A rejected hit moves the search on by one character, so a later one can still match.
bool name_matches(const std::u32string& haystack, const std::u32string& needle) {
    for (auto at = haystack.find(needle); at != std::u32string::npos; at = haystack.find(needle, at + 1)) {
        const bool before_ok = at == 0 || !is_word_char(haystack[at - 1]);
        const auto after = at + needle.size();
        const bool after_ok = after >= haystack.size() || !is_word_char(haystack[after]);
        if (before_ok && after_ok) return true;
    }
    return false;
}

// Stricter than name_matches behind the hit, where an underscore also rejects it: the tool "read"
// does not match "read_file". In front an underscore is accepted, so "files_read" matches.
bool tool_matches(const std::u32string& haystack, const std::u32string& tool) {
    for (auto at = haystack.find(tool); at != std::u32string::npos; at = haystack.find(tool, at + 1)) {
        const auto after = at + tool.size();
        const bool after_ok = after >= haystack.size() || (!is_word_char(haystack[after]) && haystack[after] != U'_');
        // A tool "search" must not match inside "research".
        const bool before_ok = at == 0 || !is_word_char(haystack[at - 1]);
        if (after_ok && before_ok) return true;
    }
    return false;
}

PermissionDecision connector_rule(const Json& tool_call, const std::vector<SessionConnector>& connectors) {
    const auto haystack = to_u32(base::unicode_lower(json_text_member(tool_call, "title").value_or("")) + " " +
                                 base::unicode_lower(json_text_member(tool_call, "toolCallId").value_or("")));
    for (const auto& connector : connectors) {
        if (connector.name.empty()) continue;
        if (!name_matches(haystack, to_u32(base::unicode_lower(connector.name)))) continue;
        // An empty tool list stands for the whole connector. Otherwise one of its tools must
        // appear too; if none does, the loop goes on to the remaining connectors.
        if (connector.tools.empty()) return PermissionDecision::Allow;
        for (const auto& tool : connector.tools) {
            if (tool.empty()) continue;
            if (tool_matches(haystack, to_u32(base::unicode_lower(tool)))) return PermissionDecision::Allow;
        }
    }
    return PermissionDecision::Refuse;
}

// Repeats the command check to learn why it failed, because decide_permission gives no reason. It
// must see the same call and limits as that decision, or the text could contradict it.
std::string refusal_text(const Json& tool_call, const SessionRequestContext& context) {
    const auto title = core::truncate_ellipsis(json_text_member(tool_call, "title").value_or("una acción"), 100);
    if (json_text_member(tool_call, "kind") == "execute" && context.limits.commands_allowed) {
        const auto check = check_tool_command(tool_call, context.limits.allowed_commands);
        std::string reason;
        switch (check.kind) {
            case Kind::Unknown:
                reason = "no se pudo saber qué comando pide, así que no se verifica contra la lista";
                break;
            case Kind::Unreviewable:
                reason = "usa una sintaxis de shell que Savrun no puede revisar (subcomandos, comillas sin cerrar o "
                         "paréntesis)";
                break;
            case Kind::NotListed:
                reason = fmt::format("«{}» no está en la lista de comandos permitidos",
                                     core::truncate_ellipsis(check.program, 60));
                break;
            case Kind::Allowed:
                break;
        }
        return fmt::format("Se rechazó «{}»: {}", title, reason);
    }
    return fmt::format("Se rechazó «{}»: no está permitido en este modo", title);
}

// Takes the first option whose kind is exactly the wanted one and sends its id back unchanged.
// There is no second choice: if allow_once is wanted and only allow_always is offered, the answer
// is cancelled, so a single permission does not become a lasting one.
Json selected_or_cancelled(const Json& params, std::string_view wanted) {
    const Json& options = json_member(params, "options");
    if (!options.is_array()) return cancelled_outcome();
    for (const auto& option : options) {
        if (!option.is_object() || json_text_member(option, "kind") != wanted) continue;
        auto id = json_text_member(option, "optionId");
        if (!id || is_blank(*id)) return cancelled_outcome();
        return Json{{"outcome", {{"outcome", "selected"}, {"optionId", *id}}}};
    }
    return cancelled_outcome();
}

}  // namespace

// ---- Commands ------------------------------------------------------------------

std::optional<ToolCommand> tool_call_command(const Json& tool_call) {
    const Json& raw = json_member(tool_call, "rawInput");
    if (!raw.is_object()) return std::nullopt;
    // The order is the precedence. A blank text, an empty list or a list holding something other
    // than texts lets the next name try: {"command": "", "cmd": "ls"} gives ls.
    for (auto name : {"command", "cmd", "commandLine"}) {
        const Json& value = json_member(raw, name);
        if (value.is_string()) {
            if (!is_blank(value.get_ref<const std::string&>())) return ToolCommand(value.get<std::string>());
            continue;
        }
        if (!value.is_array() || value.empty()) continue;
        std::vector<std::string> words;
        bool all_texts = true;
        for (const auto& word : value) {
            if (!word.is_string()) {
                all_texts = false;
                break;
            }
            words.push_back(word.get<std::string>());
        }
        if (all_texts && !is_blank(words.front())) return ToolCommand(std::move(words));
    }
    return std::nullopt;
}

CommandCheck check_program(std::string_view program, std::span<const std::string> allowed_commands) {
    const auto trimmed = std::string(base::trim_unicode_whitespace(program));
    if (trimmed.empty()) return CommandCheck::not_listed("");
    // A path could lead to any file that merely bears a listed name, so only bare names are
    // compared: ./npm is not listed even when npm is.
    if (trimmed.find_first_of("/\\") != std::string::npos) return CommandCheck::not_listed(trimmed);
    if (trimmed == "cd") return CommandCheck::allowed();
    auto name = base::ascii_lower(trimmed);
    for (std::string_view ext : {".exe", ".cmd", ".bat"})
        if (name.size() >= ext.size() && name.ends_with(ext)) {
            name.resize(name.size() - ext.size());
            break;
        }
    for (const auto& entry : allowed_commands) {
        const auto listed = base::trim_unicode_whitespace(entry);
        // A blank entry must not count: the program ".exe" is cut down to an empty name, which
        // would otherwise equal it.
        if (!listed.empty() && listed.size() == name.size() && base::ascii_iequals(listed, name))
            return CommandCheck::allowed();
    }
    return CommandCheck::not_listed(trimmed);
}

// The first segment that fails gives the result. With npm listed, cd app && npm test is allowed,
// while npm test | tee log is not listed because of tee. A line that names no program ends as
// unknown.
CommandCheck check_command_line(std::string_view line, std::span<const std::string> allowed_commands) {
    auto segments = lex_command_line(line);
    if (!segments) return CommandCheck::unreviewable();
    bool checked = false;
    for (const auto& segment : *segments) {
        std::size_t i = 0;
        std::vector<std::string> names;
        for (; i < segment.size(); ++i) {
            auto name = assignment_name(segment[i]);
            if (!name) break;
            names.push_back(base::ascii_upper(*name));
        }
        if (i == segment.size()) {
            // Assignments alone run nothing, but a protected one changes
            // what the later commands of the line run.
            for (const auto& name : names)
                if (is_protected_name(name)) return CommandCheck::unreviewable();
            continue;
        }
        // Stricter than for assignments alone: FOO=1 npm test stops here, while FOO=1; npm test
        // and NODE_ENV=test npm test both go on to the check of npm.
        for (const auto& name : names)
            if (!may_lead_program(name)) return CommandCheck::unreviewable();
        auto result = check_program(segment[i], allowed_commands);
        if (result.kind != Kind::Allowed) return result;
        checked = true;
    }
    return checked ? CommandCheck::allowed() : CommandCheck::unknown();
}

CommandCheck check_tool_command(const Json& tool_call, std::span<const std::string> allowed_commands) {
    auto command = tool_call_command(tool_call);
    if (!command) return CommandCheck::unknown();
    if (auto* line = std::get_if<std::string>(&*command)) return check_command_line(*line, allowed_commands);
    const auto& words = std::get<std::vector<std::string>>(*command);
    // A word list is not lexed, so arguments holding characters a shell would act on are turned
    // away, as in ["npm", "run", "a;b"]. The first word is skipped because check_program compares
    // it whole: "npm test" as one word is not npm.
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto& word = words[i];
        if (word.find_first_of("\n\r;&|<>`()") != std::string::npos || word.find("$(") != std::string::npos)
            return CommandCheck::unreviewable();
    }
    return check_program(words.front(), allowed_commands);
}

// ---- Permissions ---------------------------------------------------------------

PermissionDecision decide_permission(const Json& params, const PermissionLimits& limits) {
    const Json& tool_call = json_member(params, "toolCall");
    // Comes before the kind, so such an id is dismissed whatever its kind says; the caller then
    // answers cancelled and reports no step.
    if (auto id = json_text_member(tool_call, "toolCallId"); id && id->starts_with("interaction_"))
        return PermissionDecision::Dismiss;
    const auto kind = json_text_member(tool_call, "kind");
    if (kind) {
        if (*kind == "read" || *kind == "search" || *kind == "think" || *kind == "switch_mode")
            return PermissionDecision::Allow;
        if (*kind == "edit" || *kind == "move" || *kind == "delete")
            return limits.edits_allowed ? PermissionDecision::Allow : PermissionDecision::Refuse;
        if (*kind == "fetch") return limits.fetch_allowed ? PermissionDecision::Allow : PermissionDecision::Refuse;
        if (*kind == "execute") {
            if (!limits.commands_allowed) return PermissionDecision::Refuse;
            return check_tool_command(tool_call, limits.allowed_commands).kind == Kind::Allowed
                       ? PermissionDecision::Allow
                       : PermissionDecision::Refuse;
        }
    }
    // Reached without a kind or with one not named above. The named kinds are settled by then, so
    // a connector cannot open up an edit or a command that the limits refuse.
    return connector_rule(tool_call, limits.connectors);
}

// The doubled braces make the inner value an object, {"outcome": {"outcome": "cancelled"}}; with
// single ones the library would build a two-element array.
Json cancelled_outcome() { return Json{{"outcome", {{"outcome", "cancelled"}}}}; }

AcpOutcome handle_session_request(const SessionRequestContext& context, const std::string& method, const Json& params) {
    context.shared->touch();
    if (method != "session/request_permission")
        return std::unexpected(
            AcpRpcError{kAcpMethodNotFound, fmt::format("{} no está soportado por Savrun", method), std::nullopt});

    // A request that does not repeat the command is judged by the one its
    // tool call announced earlier.
    std::optional<Json> completed;
    {
        const Json& tool_call = json_member(params, "toolCall");
        auto id = json_text_member(tool_call, "toolCallId");
        if (id && !tool_call_command(tool_call)) {
            // Held for the lookup and the copy alone; the decision and the sink run without it.
            std::lock_guard lock(context.shared->mutex);
            const auto& commands = context.shared->state.tool_commands;
            if (auto found = commands.find(*id); found != commands.end()) {
                completed = params;
                // The id was read from toolCall, so that is an object here; rawInput may be absent
                // or of another type and is then replaced.
                Json& raw = (*completed)["toolCall"]["rawInput"];
                if (!raw.is_object()) raw = Json::object();
                // "command" is the first name tool_call_command looks at, so the announced command
                // is the one judged, in the form it was stored.
                if (auto* line = std::get_if<std::string>(&found->second)) raw["command"] = *line;
                else raw["command"] = std::get<std::vector<std::string>>(found->second);
            }
        }
    }
    const Json& judged = completed ? *completed : params;
    const auto decision = decide_permission(judged, context.limits);
    if (decision == PermissionDecision::Refuse && context.step_sink) {
        const RunStep step{core::StepKind::Warn, core::StepLevel::Warn, refusal_text(json_member(judged, "toolCall"), context),
                           std::nullopt, std::nullopt};
        context.step_sink(std::span<const RunStep>(&step, 1));
    }
    if (decision == PermissionDecision::Dismiss) return cancelled_outcome();
    return selected_or_cancelled(judged, decision == PermissionDecision::Allow ? "allow_once" : "reject_once");
}

// ---- Standard error --------------------------------------------------------------

void session_stderr_loop(AcpLineReader& reader, SessionShared& shared) {
    std::string raw;
    for (;;) {
        auto n = reader.read_acp_line(raw);
        // An error and a count of zero both end the loop, and the reader is closed either way.
        if (!n || *n == 0) break;
        capture_line(shared, decode_acp_line(raw));
    }
    reader.close();
}

}  // namespace savrun::acp
