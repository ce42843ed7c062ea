#include "usage/agent_models.h"

#include <shared_mutex>

#include "acp/acp.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/child_env.h"
#include "core/cli_runner.h"
#include "core/keyring_entry.h"
#include "core/provider_spec.h"
#include "core/refreshed_path.h"
#include "usage/json_reading.h"

namespace savrun::usage {

namespace {

using core::AgentKind;
using nlohmann::json;

ModelEntry automatic(std::string desc) { return ModelEntry{"", "Automático", std::move(desc)}; }

std::string text_or(const json& value, std::string fallback) {
    return value.is_string() ? value.get<std::string>() : std::move(fallback);
}

// Cuts the text at runs of Unicode white space.
std::vector<std::string> split_at_whitespace(std::string_view text) {
    std::vector<std::string> fields;
    std::string field;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const auto c = base::utf8_next(text, pos);
        if (c && base::is_unicode_whitespace(*c)) {
            if (!field.empty()) fields.push_back(std::exchange(field, {}));
        } else {
            field.append(text.substr(start, pos - start));
        }
    }
    if (!field.empty()) fields.push_back(std::move(field));
    return fields;
}

std::vector<ModelEntry> claude_models(const ModelTools& tools, const core::Identity& identity) {
    auto program = core::find_in_path("claude");
    if (!program || !tools.claude_initialize) return claude_fixed_models();
    // Whatever goes wrong, the plan's usual models are still worth offering.
    auto answer = tools.claude_initialize(*program, core::system_temp_dir(), identity, tools.claude_limit);
    if (!answer) return claude_fixed_models();
    return claude_models_from_answer(*answer);
}

Result<std::vector<ModelEntry>> codex_models(const ProbeTools& probes, const core::Identity& identity) {
    auto answer = TRY(ask_codex_app_server(probes, identity, R"({"id":2,"method":"model/list","params":{}})"));
    return codex_models_from_answer(answer);
}

Result<std::vector<ModelEntry>> antigravity_models(const ProbeTools& probes, const ModelTools& tools,
                                                   const core::Identity& identity) {
    std::vector<ModelEntry> models;
    if (acp::agy_acp_enabled()) {
        if (!acp::agy_acp_token_present(identity.user_id))
            return std::unexpected(base::AppError("USAGE_AGY_SIGN_IN",
                                                  "Inicia sesión con Google para ver los modelos de Antigravity"));
        for (auto& model : TRY(list_agy_acp_models(tools.agy_acp, identity.user_id)))
            models.push_back(ModelEntry{model.id, std::move(model.name), model.id});
        return models;
    }
    if (!tools.agy_cli_lock) return std::unexpected(base::AppError::plain("Antigravity sin su candado de sesión"));
    std::vector<std::string> lines;
    {
        std::lock_guard hold(tools.agy_cli_lock());
        lines = TRY(run_cli_model_lines(probes, tools, AgentKind::Antigravity, "models", identity));
    }
    for (const auto& line : lines)
        if (auto entry = parse_agy_model_line(line)) models.push_back(std::move(*entry));
    return models;
}

Result<std::vector<ModelEntry>> ollama_models(const ProbeTools& probes, const ModelTools& tools,
                                              const core::Identity& identity) {
    const auto lines = TRY(run_cli_model_lines(probes, tools, AgentKind::Ollama, "list", identity));
    std::vector<ModelEntry> models;
    // The first line is the column header.
    for (std::size_t i = 1; i < lines.size(); ++i) models.push_back(parse_ollama_list_line(lines[i]));
    return models;
}

Result<std::vector<ModelEntry>> provider_models(const core::Identity& identity, AgentKind agent) {
    const auto* spec = core::provider_spec(agent);
    if (!spec) return std::vector<ModelEntry>{};
    {
        std::shared_lock hold(core::current_account_lock());
        if (!core::identity_matches_locked(identity)) return std::unexpected(core::identity_changed_error());
    }
    const auto& provider = core::selected_acp_provider(identity.user_id, *spec, core::read_secret);
    std::vector<ModelEntry> models;
    for (const auto& model : provider.models)
        models.push_back(ModelEntry{std::string(model.id), std::string(model.name), std::string(model.description)});
    return models;
}

}  // namespace

std::vector<ModelEntry> claude_fixed_models() {
    return {automatic("El predeterminado de tu plan"),
            {"opus", "Opus", "Máxima capacidad, más lento"},
            {"sonnet", "Sonnet", "Equilibrado, ideal para código"},
            {"haiku", "Haiku", "Rápido y económico"}};
}

std::vector<ModelEntry> claude_models_from_answer(const json& answer) {
    const json& models = member(answer, "models");
    if (!models.is_array()) return claude_fixed_models();
    std::vector<ModelEntry> list;
    for (const auto& element : models) {
        const json& value = member(element, "value");
        if (!value.is_string()) continue;
        const auto id = value.get<std::string>();
        // The program's descriptions are English with prices ("Opus 5.5 ·
        // For complex work … · $4/$20 per Mtok"): the Spanish screen shows
        // the display name alone.
        if (id == "default") list.insert(list.begin(), automatic("El predeterminado de tu plan"));
        else list.push_back(ModelEntry{id, text_or(member(element, "displayName"), id), ""});
    }
    if (list.empty()) return claude_fixed_models();
    if (!list.front().id.empty()) list.insert(list.begin(), automatic("El predeterminado de tu plan"));
    return list;
}

std::vector<ModelEntry> codex_models_from_answer(const json& answer) {
    const json& data = member(member(answer, "result"), "data");
    std::string default_id;
    std::vector<ModelEntry> models;
    if (data.is_array()) {
        for (const auto& element : data) {
            const json& is_default = member(element, "isDefault");
            if (is_default.is_boolean() && is_default.get<bool>()) {
                default_id = text_or(member(element, "id"), "");
                break;
            }
        }
        for (const auto& element : data) {
            const json& id = member(element, "id");
            if (!id.is_string()) continue;
            const auto text = id.get<std::string>();
            // English descriptions stay out of the Spanish screen.
            models.push_back(ModelEntry{text, text_or(member(element, "displayName"), text), ""});
        }
    }
    models.insert(models.begin(), automatic("El predeterminado de Codex (" + default_id + ")"));
    return models;
}

std::optional<ModelEntry> parse_agy_model_line(std::string_view line) {
    for (std::size_t pos = 0; pos < line.size();) {
        const std::size_t start = pos;
        const auto c = base::utf8_next(line, pos);
        if (c && base::is_unicode_whitespace(*c)) {
            const std::string id(line.substr(0, start));
            return ModelEntry{id, std::string(base::trim_unicode_whitespace(line.substr(pos))), id};
        }
    }
    return std::nullopt;
}

ModelEntry parse_ollama_list_line(std::string_view line) {
    const auto fields = split_at_whitespace(line);
    ModelEntry entry;
    if (!fields.empty()) entry.id = entry.label = fields[0];
    if (fields.size() >= 3) entry.desc = "Instalado · " + fields[2] + " GB";
    return entry;
}

nlohmann::ordered_json models_json(const std::vector<ModelEntry>& models) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& model : models) {
        nlohmann::ordered_json entry;
        entry["id"] = model.id;
        entry["label"] = model.label;
        entry["desc"] = model.desc;
        array.push_back(std::move(entry));
    }
    return array;
}

Result<std::vector<std::string>> run_cli_model_lines(const ProbeTools& probes, const ModelTools& tools,
                                                     AgentKind agent, std::string_view argument,
                                                     const core::Identity& identity) {
    auto program = probes.find_agent_cli(agent);
    if (!program) return std::unexpected(base::AppError("USAGE_CLI_NOT_INSTALLED", "CLI no instalado"));
    auto command = TRY(probes.query_command(*program, identity));
    command.arg(std::string(argument)).current_dir(core::system_temp_dir()).stdin_mode(platform::StdioMode::Null);
    const auto output = TRY(core::run_cli_with_deadline(identity, std::move(command), tools.cli_deadline_seconds,
                                                        agent == AgentKind::Antigravity));
    if (output.status != 0) {
        const auto code = std::to_string(output.status);
        return std::unexpected(
            base::AppError("USAGE_MODELS_QUERY_FAILED", "No se pudieron consultar los modelos (código " + code + ").")
                .param("codigo", code));
    }
    std::vector<std::string> lines;
    const std::string text = base::utf8_lossy(output.out);
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const auto line = base::trim_unicode_whitespace(std::string_view(text).substr(start, end - start));
        if (!line.empty()) lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

Result<std::vector<ModelEntry>> list_agent_models(const ProbeTools& probes, const ModelTools& tools,
                                                  const core::Identity& identity, AgentKind agent) {
    switch (agent) {
    case AgentKind::Claude: return claude_models(tools, identity);
    case AgentKind::Codex: return codex_models(probes, identity);
    case AgentKind::Antigravity: return antigravity_models(probes, tools, identity);
    case AgentKind::Ollama: return ollama_models(probes, tools, identity);
    case AgentKind::Muse:
        return std::vector<ModelEntry>{{"", "Predeterminado de Muse Code", "Muse elige el modelo"}};
    case AgentKind::Qwen:
    case AgentKind::Deepagents:
    case AgentKind::Vibe:
    case AgentKind::Opencode: return provider_models(identity, agent);
    default: break;
    }
    return std::unexpected(base::AppError(
        "USAGE_MODELS_UNSUPPORTED", "Este proveedor no tiene una consulta de modelos de la cuenta verificada en Savrun"));
}

}  // namespace savrun::usage
