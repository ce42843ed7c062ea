#include "core/agent_secrets.h"

#include <algorithm>

#include "base/text.h"
#include "core/keyring_entry.h"
#include "core/provider_spec.h"

namespace savrun::core {

namespace {

std::string provider_name(AgentKind kind) { return base::ascii_upper(agent_name(kind)) + "_PROVIDER"; }

// The provider whose id the account stored, else the agent's first; the
// store's error when the stored choice could not be read.
Result<const ApiProvider*> selected_provider(const Identity& identity, const ProviderSpec& spec) {
    auto chosen = TRY(read_secret_checked(identity.user_id, kAgentSecretsNamespace, provider_name(spec.kind)));
    return &selected_acp_provider(identity.user_id, spec, [&chosen](auto, auto, auto) { return chosen; });
}

bool is_visible_ascii(char c) { return c >= 0x21 && c <= 0x7E; }

bool is_valid_base_url(std::string_view value) {
    if (value.size() < 9 || value.size() > 200 || !value.starts_with("https://")) return false;
    return std::all_of(value.begin(), value.end(), [](char c) {
        return is_visible_ascii(c) && std::string_view("\"'<>\\`").find(c) == std::string_view::npos;
    });
}

}  // namespace

std::vector<std::string> api_key_env_names(AgentKind kind) {
    switch (kind) {
        case AgentKind::Claude: return {"ANTHROPIC_API_KEY"};
        case AgentKind::Codex: return {"CODEX_API_KEY"};
        default: break;
    }
    const auto* spec = provider_spec(kind);
    if (!spec) return {};
    std::vector<std::string> names{provider_name(kind)};
    for (const auto& provider : spec->providers) {
        names.emplace_back(provider.key_name);
        if (provider.base_url_key_name) names.emplace_back(*provider.base_url_key_name);
    }
    return names;
}

Result<std::string> api_key_name_for(const Identity& identity, AgentKind kind) {
    switch (kind) {
        case AgentKind::Claude: return std::string("ANTHROPIC_API_KEY");
        case AgentKind::Codex: return std::string("CODEX_API_KEY");
        default: break;
    }
    const auto* spec = provider_spec(kind);
    if (!spec)
        return std::unexpected(
            base::AppError("AGENTS_API_KEY_UNSUPPORTED", "Este agente aún no admite una API key propia"));
    const auto* provider = TRY(selected_provider(identity, *spec));
    return std::string(provider->key_name);
}

Result<std::optional<AgentApiKey>> read_agent_api_key(const Identity& identity, AgentKind kind) {
    std::string variable;
    std::string name;
    switch (kind) {
        case AgentKind::Claude: variable = name = "ANTHROPIC_API_KEY"; break;
        case AgentKind::Codex: variable = name = "CODEX_API_KEY"; break;
        default: {
            const auto* spec = provider_spec(kind);
            if (!spec) return std::nullopt;
            const auto* provider = TRY(selected_provider(identity, *spec));
            variable = provider->key_variable;
            name = provider->key_name;
        }
    }
    auto key = TRY(read_secret_checked(identity.user_id, kAgentSecretsNamespace, name));
    if (!key || !is_valid_api_key(*key)) return std::nullopt;
    return AgentApiKey{std::move(variable), std::move(*key)};
}

Result<std::optional<std::string>> agent_config_var(const Identity& identity, AgentKind kind,
                                                    std::string_view setting) {
    const auto* spec = provider_spec(kind);
    if (!spec) return std::nullopt;
    if (setting == "provider") {
        if (spec->providers.size() > 1) return provider_name(kind);
        return std::nullopt;
    }
    if (setting == "base_url") {
        const auto* provider = TRY(selected_provider(identity, *spec));
        if (provider->base_url_key_name) return std::string(*provider->base_url_key_name);
    }
    return std::nullopt;
}

bool is_valid_api_key(std::string_view key) {
    return key.size() >= 8 && key.size() <= 400 && std::all_of(key.begin(), key.end(), is_visible_ascii);
}

bool is_valid_agent_config_value(AgentKind kind, std::string_view setting, std::string_view value) {
    const auto* spec = provider_spec(kind);
    if (!spec) return false;
    if (setting == "provider")
        return std::any_of(spec->providers.begin(), spec->providers.end(),
                           [&](const auto& p) { return p.name == value; });
    if (setting == "base_url") return is_valid_base_url(value);
    return false;
}

}  // namespace savrun::core
