#include "agents/claude_output.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "agents/run_steps.h"
#include "base/text.h"

namespace savrun::agents {

namespace {

using nlohmann::json;

constexpr std::string_view kLostSession =
    "la sesión que se iba a retomar ya no existe; vuelve a enviar la petición para empezar una nueva";

// The content array of a line's "message", or null.
const json* message_content(const json& line) {
    auto message = line.find("message");
    if (message == line.end() || !message->is_object()) return nullptr;
    auto content = message->find("content");
    return content != message->end() && content->is_array() ? &*content : nullptr;
}

class ClaudeReader final : public OutputReader {
public:
    ClaudeReader() : graph_prefix_("mcp__" + std::string(kGraphServer) + "__") {}

    void line(const json& value) override {
        if (!out_.session_id && !out_.session_lost) {
            if (auto id = string_member(value, "session_id"); id && !id->empty()) out_.session_id = *id;
        }
        const auto* type = string_member(value, "type");
        if (!type) return;
        // Retries without an HTTP answer mean the network is down, until
        // anything else arrives.
        if (*type == "system") {
            const auto* subtype = string_member(value, "subtype");
            if (subtype && *subtype == "api_retry") waiting_for_network_ = value.contains("error_status") &&
                                                                           value["error_status"].is_null();
            return;
        }
        waiting_for_network_ = false;
        if (*type == "assistant") {
            assistant(value);
        } else if (*type == "user") {
            user(value);
        } else if (*type == "result") {
            result(value);
        }
    }

    void assistant_texts(std::optional<std::string_view> session_id, std::span<const std::string_view> texts) override {
        if (!out_.session_id && !out_.session_lost && session_id && !session_id->empty())
            out_.session_id = std::string(*session_id);
        waiting_for_network_ = false;
        for (const auto text : texts) {
            if (std::exchange(any_text_, true)) transcript_.append("\n\n");
            transcript_.append(text);
            add_progress_notes(progress_, text);
        }
    }

    ParsedOutput result() const override {
        ParsedOutput out = out_;
        finish(out);
        return out;
    }

    ParsedOutput take_result() override {
        ParsedOutput out = std::move(out_);
        finish(out);
        return out;
    }

    // The text falls back on the transcript, which only grows.
    bool has_text() const override { return !transcript_.empty(); }

private:
    // A long transcript waits on disk and is read back only when the text
    // falls back on it; its progress notes were gathered on the way.
    void finish(ParsedOutput& out) const {
        if (waiting_for_network_) out.offline = true;
        const bool blank = base::trim_unicode_whitespace(out.text).empty();
        if (!transcript_.spilled()) {
            out.transcript = transcript_.whole();
            if (blank) out.text = out.transcript;
            return;
        }
        out.progress = progress_;
        if (blank) out.text = transcript_.whole();
    }

    void assistant(const json& value) {
        const auto* content = message_content(value);
        if (!content) return;
        for (const auto& element : *content) {
            const auto* type = string_member(element, "type");
            if (!type) continue;
            if (*type == "text") {
                if (const auto* text = string_member(element, "text")) {
                    // The texts joined by a blank line, as they come.
                    if (std::exchange(any_text_, true)) transcript_.append("\n\n");
                    transcript_.append(*text);
                    add_progress_notes(progress_, *text);
                }
            } else if (*type == "tool_use") {
                const auto* name = string_member(element, "name");
                const auto* id = string_member(element, "id");
                if (!name || !id || !name->starts_with(graph_prefix_)) continue;
                auto input = element.find("input");
                pending_[*id] = {name->substr(graph_prefix_.size()),
                                 input == element.end() ? std::string("null") : input->dump()};
            }
        }
    }

    void user(const json& value) {
        const auto* content = message_content(value);
        if (!content) return;
        for (const auto& element : *content) {
            const auto* type = string_member(element, "type");
            const auto* id = string_member(element, "tool_use_id");
            if (!type || *type != "tool_result" || !id) continue;
            auto entry = pending_.find(*id);
            if (entry == pending_.end()) continue;
            auto result = element.find("content");
            out_.graph_calls.push_back({std::move(entry->second.first), std::move(entry->second.second),
                                        result == element.end() ? std::string() : content_text(*result)});
            pending_.erase(entry);
        }
    }

    void result(const json& value) {
        auto flag = value.find("is_error");
        const bool is_error = flag != value.end() && flag->is_boolean() && flag->get<bool>();
        const auto* result = string_member(value, "result");
        const std::string text = result ? *result : std::string();
        out_.ok = !is_error;
        // Claude Code 2.1.358 ends a run it could not send with api_error
        // "connection_failed" (after its ten retries).
        if (const auto* api_error = string_member(value, "api_error"); is_error && api_error &&
                                                                        *api_error == "connection_failed")
            out_.offline = true;
        // Claude Code 2.1.358 resuming a session it does not have: subtype
        // "error_during_execution", startup_failure_reason
        // "resume_target_not_found", and the lost id as its session_id.
        if (const auto* startup = string_member(value, "startup_failure_reason");
            is_error && startup && *startup == "resume_target_not_found") {
            out_.session_lost = true;
            out_.session_id.reset();
            out_.error = std::string(kLostSession);
            out_.text.clear();
            out_.usage.reset();
            return;
        }
        if (is_error) {
            if (!text.empty()) {
                out_.error = text;
            } else if (const auto* subtype = string_member(value, "subtype")) {
                out_.error = *subtype;
            } else {
                out_.error = "error";
            }
        }
        out_.text = text;
        auto usage = value.find("usage");
        if (usage == value.end() || !usage->is_object()) {
            out_.usage.reset();
            return;
        }
        const auto cache_read = token_count(*usage, "cache_read_input_tokens");
        out_.usage = RunUsage{
            add_tokens(add_tokens(token_count(*usage, "input_tokens"), token_count(*usage, "cache_creation_input_tokens")),
                       cache_read),
            cache_read, token_count(*usage, "output_tokens")};
    }

    std::string graph_prefix_;
    ParsedOutput out_;
    GrowingText transcript_;
    std::vector<std::string> progress_;
    bool any_text_ = false;
    bool waiting_for_network_ = false;
    // Code-map calls whose result has not arrived: id -> (tool, input).
    std::map<std::string, std::pair<std::string, std::string>> pending_;
};

}  // namespace

ParsedOutput parse_claude_stream(std::string_view output) {
    ClaudeReader reader;
    return read_whole_output(reader, output);
}

std::unique_ptr<OutputReader> claude_output_reader() { return std::make_unique<ClaudeReader>(); }

}  // namespace savrun::agents
