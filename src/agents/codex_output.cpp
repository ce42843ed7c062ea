#include "agents/codex_output.h"

#include <string>

namespace savrun::agents {

namespace {

using nlohmann::json;

void item_completed(ParsedOutput& out, const json& event) {
    auto item = event.find("item");
    if (item == event.end() || !item->is_object()) return;
    const auto* type = string_member(*item, "type");
    if (!type) return;
    if (*type == "agent_message") {
        const auto* text = string_member(*item, "text");
        out.text = text ? *text : std::string();
        out.transcript += out.text;
        out.transcript += '\n';
    } else if (*type == "mcp_tool_call") {
        const auto* server = string_member(*item, "server");
        if (!server || *server != kGraphServer) return;
        const auto* tool = string_member(*item, "tool");
        auto arguments = item->find("arguments");
        auto result = item->find("result");
        std::string output;
        if (result != item->end() && !result->is_null()) {
            output = content_text(*result);
        } else if (auto error = item->find("error"); error != item->end()) {
            output = content_text(*error);
        }
        out.graph_calls.push_back({tool ? *tool : std::string("?"),
                                   arguments == item->end() ? std::string("null") : arguments->dump(),
                                   std::move(output)});
    }
}

void turn_completed(ParsedOutput& out, const json& event) {
    if (!out.error) out.ok = true;
    out.offline = false;
    auto found = event.find("usage");
    const json usage = found == event.end() ? json() : *found;
    out.usage = RunUsage{token_count(usage, "input_tokens"), token_count(usage, "cached_input_tokens"),
                         add_tokens(token_count(usage, "output_tokens"), token_count(usage, "reasoning_output_tokens"))};
}

// Codex 0.177.3 without a network keeps reporting "Reconnecting... waiting
// for network (…)" as error events until it is stopped.
constexpr std::string_view kWaitingForNetwork = "Reconnecting... waiting for network";

void failed(ParsedOutput& out, const json& event) {
    out.ok = false;
    if (const auto* message = string_member(event, "message")) out.offline = message->starts_with(kWaitingForNetwork);
    auto error = event.find("error");
    if (error != event.end() && error->is_object()) {
        if (const auto* message = string_member(*error, "message")) {
            out.error = *message;
            return;
        }
    }
    const auto* message = string_member(event, "message");
    out.error = message ? *message : std::string("error de Codex");
}

class CodexReader final : public OutputReader {
public:
    void line(const json& event) override {
        const auto* type = string_member(event, "type");
        if (!type) return;
        if (*type == "thread.started") {
            const auto* id = string_member(event, "thread_id");
            if (id && !id->empty()) {
                out.session_id = *id;
            } else {
                out.session_id.reset();
            }
        } else if (*type == "item.completed") {
            item_completed(out, event);
        } else if (*type == "turn.completed") {
            turn_completed(out, event);
        } else if (*type == "error" || *type == "turn.failed") {
            failed(out, event);
        }
    }
    ParsedOutput result() const override { return out; }

private:
    ParsedOutput out;
};

}  // namespace

ParsedOutput parse_codex_events(std::string_view output) {
    CodexReader reader;
    return read_whole_output(reader, output);
}

std::unique_ptr<OutputReader> codex_output_reader() { return std::make_unique<CodexReader>(); }

}  // namespace savrun::agents
