// The session's reader: the server's standard output during a run, turned
// into replies, permission answers, the agent's text, usage and steps.
#include <fmt/format.h>

#include "acp/connection_internal.h"
#include "acp/json_members.h"

#include "acp/session_internal.h"
#include "base/text.h"

namespace savrun::acp {

namespace {

using core::RunStep;
using core::StepKind;
using core::StepLevel;

std::string trimmed(std::string_view text) { return std::string(base::trim_unicode_whitespace(text)); }

RunStep info_step(StepKind kind, std::string text, std::optional<std::string> detail,
                  std::optional<std::string> command = std::nullopt) {
    return RunStep{kind, StepLevel::Info, std::move(text), std::move(detail), std::move(command)};
}

// cut(first, else second, n); none when both are empty.
std::optional<std::string> cut_either(const std::string& first, const std::string& second, std::size_t n) {
    if (!first.empty()) return core::truncate_ellipsis(first, n);
    if (!second.empty()) return core::truncate_ellipsis(second, n);
    return std::nullopt;
}

// The file a tool call is about: its first location, else a path member of
// its input.
std::string tool_path(const Json& update, const Json& raw) {
    const Json& locations = json_member(update, "locations");
    if (locations.is_array() && !locations.empty()) {
        // A first location without a usable path falls through to the input's members; later
        // locations are not looked at.
        if (auto path = json_text_member(locations.front(), "path"); path && !path->empty()) return *path;
    }
    // The names are tried in this order and the first that holds a text ends the search. If that
    // text is blank the result is empty, and cut_either then uses the title.
    for (auto name : {"file_path", "path", "filePath", "absolute_path"})
        if (auto path = json_text_member(raw, name)) return trimmed(*path);
    return {};
}

// Gives the text to show, not one to run: a list is joined with spaces without quoting, and
// entries that are not texts are skipped, so ["git", 3, "status"] becomes "git status". The title
// stands in only when the command is neither a text nor a list; an empty list gives an empty text.
std::string execute_command_text(const Json& raw, const std::string& title) {
    const Json& command = json_member(raw, "command");
    if (command.is_string()) return command.get<std::string>();
    if (command.is_array()) {
        std::string joined;
        // A flag rather than a test for an empty result, so that an empty first word still gets
        // its separator.
        bool first = true;
        for (const auto& word : command) {
            if (!word.is_string()) continue;
            if (!first) joined += ' ';
            joined += word.get_ref<const std::string&>();
            first = false;
        }
        return joined;
    }
    return title;
}

// The step of a tool call, if it can be described yet; `announce` tells
// whether the call counts as announced.
std::optional<RunStep> tool_step(const Json& update, bool& announce) {
    // A call without a kind goes on to the title and input fallbacks at the end.
    const auto kind = json_text_member(update, "kind").value_or("other");
    const auto title = trimmed(json_text_member(update, "title").value_or(""));
    const Json& raw = json_member(update, "rawInput");
    // Only two exits take this back: a blank execute command, and a call with neither title nor
    // input. Those are tried again on the next update of the same call. A "think" call stays
    // announced without a step, so its later updates show nothing either.
    announce = true;
    if (kind == "read" || kind == "edit" || kind == "move" || kind == "delete") {
        const auto path = tool_path(update, raw);
        const char* text = kind == "read" ? "Leyendo" : kind == "edit" ? "Editando" : kind == "move" ? "Moviendo" : "Borrando";
        return info_step(kind == "read" ? StepKind::Read : StepKind::Edit, text, cut_either(path, title, 180));
    }
    if (kind == "search") {
        std::string query;
        for (auto name : {"pattern", "query", "q"})
            if (auto value = json_text_member(raw, name)) {
                query = trimmed(*value);
                break;
            }
        auto detail = cut_either(query, title, 180);
        return info_step(StepKind::Read, "Buscando", detail ? detail : std::optional<std::string>("en el proyecto"));
    }
    if (kind == "fetch")
        return info_step(StepKind::Step, "Consultando la web", cut_either(title, {}, 180));
    if (kind == "execute") {
        const auto command = execute_command_text(raw, title);
        if (base::trim_unicode_whitespace(command).empty()) {
            announce = false;
            return std::nullopt;
        }
        // The same label serves as the step's detail and as its command.
        auto label = core::shell_command_label(command);
        return info_step(StepKind::Cmd, "Ejecutando comando", label, label);
    }
    if (kind == "think") return std::nullopt;
    if (!title.empty()) return info_step(StepKind::Step, "Usando", core::truncate_ellipsis(title, 180));
    if (!raw.is_null()) return info_step(StepKind::Step, "Usando", std::nullopt);
    announce = false;
    return std::nullopt;
}

// Handles a new call and an update of one alike, since either may be the first to carry enough to
// describe it. Steps are collected under the state's lock and handed over after it is released, so
// the sink does not run with the mutex held.
void handle_tool_update(const SessionReaderWiring& wiring, const Json& update) {
    auto& shared = *wiring.shared;
    const auto id = json_text_member(update, "toolCallId");
    if (id) {
        // A later command for the same call replaces the earlier one; an update without a command
        // leaves it in place.
        if (auto command = tool_call_command(update)) {
            std::lock_guard lock(shared.mutex);
            shared.state.tool_commands.insert_or_assign(*id, std::move(*command));
        }
    }
    if (!id || id->empty()) return;
    std::vector<RunStep> steps;
    {
        std::lock_guard lock(shared.mutex);
        auto& state = shared.state;
        // Only a title that is not blank is kept, so a closing update that carries just a status
        // can still name the tool.
        if (auto title = json_text_member(update, "title"); title && !trimmed(*title).empty())
            state.tool_titles.insert_or_assign(*id, trimmed(*title));
        // One announcement per call id. An execute call that arrives with no command and no title
        // stays unannounced; when its update brings "npm test", the step is made then.
        if (!state.announced_tools.contains(*id)) {
            bool announce = false;
            auto step = tool_step(update, announce);
            if (step) {
                // The agent's words came before this call, so their step goes first; taking them
                // also empties them for the next step.
                if (auto say = take_say_step(state)) steps.push_back(std::move(*say));
                steps.push_back(std::move(*step));
            }
            if (announce) state.announced_tools.insert(*id);
        }
        // The failure is reported once per id, even if the status is repeated, and may follow the
        // announcement in the same list.
        if (json_text_member(update, "status") == "failed" && !state.failed_tools.contains(*id)) {
            state.failed_tools.insert(*id);
            auto title = state.tool_titles.find(*id);
            const std::string name = title != state.tool_titles.end() && !title->second.empty()
                                         ? core::truncate_ellipsis(title->second, 120)
                                         : std::string("Una herramienta");
            steps.push_back(RunStep{StepKind::Error, StepLevel::Error, fmt::format("{} falló", name), std::nullopt,
                                    std::nullopt});
        }
    }
    if (wiring.step_sink && !steps.empty()) wiring.step_sink(steps);
}

}  // namespace

// Runs on the reader's thread for each session/update. Updates without a kind, or of a kind not
// named here, are dropped without an error.
void handle_session_update(const SessionReaderWiring& wiring, const Json& params) {
    const Json& update = json_member(params, "update");
    const auto kind = json_text_member(update, "sessionUpdate");
    if (!kind) return;
    auto& shared = *wiring.shared;
    if (*kind == "agent_message_chunk") {
        auto text = json_text_member(json_member(update, "content"), "text");
        if (!text) return;
        {
            std::lock_guard lock(shared.mutex);
            append_agent_text(shared.state, *text);
        }
        // The sink gets the chunk exactly as it arrived, after the lock is released.
        if (wiring.text_sink) wiring.text_sink(*text);
    } else if (*kind == "usage_update") {
        const Json& used = json_member(update, "used");
        std::lock_guard lock(shared.mutex);
        // Anything but a whole number of zero or more clears the count: 1200 followed by -1 leaves
        // none, not 1200.
        if (used.is_number_unsigned() || (used.is_number_integer() && used.get<std::int64_t>() >= 0))
            shared.state.used = used.get<std::uint64_t>();
        else
            shared.state.used.reset();
    } else if (*kind == "tool_call" || *kind == "tool_call_update") {
        handle_tool_update(wiring, update);
    }
}

// Messages are handled one at a time in the order they arrive, which keeps text and tool steps in
// sequence. A slow sink or handler therefore delays every message behind it.
void session_reader_loop(AcpLineReader& reader, const SessionReaderWiring& wiring) {
    auto& connection = *wiring.connection;
    read_acp_messages(reader, connection, [&](AcpMessage& message) {
        if (auto* note = std::get_if<AcpNotification>(&message)) {
            // A notification of any method counts as activity, not only session/update, and
            // restarts the idle time the watchdog measures.
            wiring.shared->touch();
            if (note->method == "session/update") handle_session_update(wiring, note->params);
        } else if (auto* request = std::get_if<AcpRequestMessage>(&message)) {
            // The answer is worked out here, on the reader's thread, and queued in the outbox
            // under the request's own id, so this thread does not write to the pipe itself.
            const auto outcome = handle_session_request(wiring.handler, request->method, request->params);
            (void)connection.outbox()->push(acp_reply_line(request->id, outcome));
        } else if (auto* invalid = std::get_if<AcpInvalid>(&message)) {
            capture_line(*wiring.shared, invalid->text);
        }
    });
}

}  // namespace savrun::acp
