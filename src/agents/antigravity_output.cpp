#include "agents/antigravity_output.h"

#include <algorithm>

#include "base/text.h"

namespace savrun::agents {

namespace {

using nlohmann::json;

constexpr std::string_view kRefusalStart = "necesitaba permiso para ";
constexpr std::string_view kRefusalEnd =
    " y se le negó (el modo de la tarea no se lo da). Dale permiso de edición o asigna esa parte a otro agente";

std::string action_label(const std::string& name) {
    if (name == "edit_file" || name == "write_file" || name == "WriteToFile" || name == "replace_file_content")
        return "escribir o editar archivos";
    if (name == "RunCommand" || name == "run_command") return "ejecutar comandos";
    return name;
}

std::optional<std::string> refusal(const json& report) {
    auto actions = report.find("denied_actions");
    if (actions == report.end() || !actions->is_array()) return std::nullopt;
    std::vector<std::string> labels;
    for (auto& label : denied_action_labels(*actions))
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
    if (labels.empty()) return std::nullopt;
    std::string text(kRefusalStart);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (i) text += " y ";
        text += labels[i];
    }
    text += kRefusalEnd;
    return text;
}

class AntigravityReader final : public OutputReader {
public:
    void line(const json& value) override {
        if (!out_.session_id) out_.session_id = find_conversation_id(value, 3);
        const auto* event = string_member(value, "event");
        if (event && *event == "result") {
            final_report(value);
        } else if (auto delta = antigravity_text_delta(value)) {
            streamed_ += *delta;
        }
    }

    ParsedOutput result() const override {
        ParsedOutput out = out_;
        out.transcript = streamed_;
        out.text = response_ ? *response_ : streamed_;
        return out;
    }

private:
    void final_report(const json& value) {
        static const json kEmpty = json::object();
        auto found = value.find("result");
        const json& report = found != value.end() && found->is_object() ? *found : kEmpty;

        const auto* response = string_member(report, "response");
        response_ = response ? std::optional<std::string>(*response) : std::nullopt;
        const auto* status = string_member(report, "status");
        out_.ok = status && *status == "SUCCESS";

        const auto* error = string_member(report, "error");
        if (error && !error->empty()) {
            out_.error = *error;
        } else if (response_ && !base::trim_unicode_whitespace(*response_).empty()) {
            out_.error.reset();
        } else {
            out_.error = refusal(report);
        }

        auto usage = report.find("usage");
        if (usage == report.end() || !usage->is_object()) {
            out_.usage.reset();
        } else {
            const auto cache_read = token_count(*usage, "cache_read_tokens");
            out_.usage = RunUsage{add_tokens(token_count(*usage, "input_tokens"), cache_read), cache_read,
                                  add_tokens(token_count(*usage, "output_tokens"), token_count(*usage, "thinking_tokens"))};
        }
    }

    ParsedOutput out_;
    std::string streamed_;
    std::optional<std::string> response_;  // of the last final report
};

}  // namespace

ParsedOutput parse_antigravity_output(std::string_view output) {
    AntigravityReader reader;
    return read_whole_output(reader, output);
}

std::unique_ptr<OutputReader> antigravity_output_reader() { return std::make_unique<AntigravityReader>(); }

std::optional<std::string> antigravity_text_delta(const json& event) {
    const auto* name = string_member(event, "event");
    if (!name || *name != "step_update") return std::nullopt;
    auto update = event.find("step_update");
    if (update == event.end() || !update->is_object()) return std::nullopt;
    const auto* step_type = string_member(*update, "step_type");
    if (!step_type || *step_type != "agent_response") return std::nullopt;
    const auto* delta = string_member(*update, "text_delta");
    return delta ? std::optional<std::string>(*delta) : std::nullopt;
}

std::optional<std::string> find_conversation_id(const json& value, unsigned depth) {
    if (!value.is_object()) return std::nullopt;
    if (const auto* id = string_member(value, "conversation_id"); id && !id->empty()) return *id;
    if (depth == 0) return std::nullopt;
    for (const auto& [_, member] : value.items())
        if (auto found = find_conversation_id(member, depth - 1)) return found;
    return std::nullopt;
}

std::vector<std::string> denied_action_labels(const json& actions) {
    std::vector<std::string> labels;
    if (!actions.is_array()) return labels;
    for (const auto& element : actions) {
        const auto* name = string_member(element, "action");
        if (!name) name = string_member(element, "display_name");
        if (name) labels.push_back(action_label(*name));
    }
    return labels;
}

}  // namespace savrun::agents
