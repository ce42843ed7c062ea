#include "core/agent_secrets.h"

#include <algorithm>
#include <span>

#include "core/keyring_entry.h"
#include "core/text.h"

namespace savrun::core {

namespace {

// The providers of the agents reached through ACP adapters, in the order of
// the adapter table; the first is the default.
struct AdapterProvider {
    std::string_view id;
    std::string_view key_variable;
    std::string_view key_name;
    std::string_view base_url_variable;  // empty when the provider has none
    std::string_view base_url_name;
};

constexpr AdapterProvider kQwenProviders[] = {
    {"alibaba", "OPENAI_API_KEY", "QWEN_API_KEY", "OPENAI_BASE_URL", "QWEN_BASE_URL"},
};
constexpr AdapterProvider kDeepagentsProviders[] = {
    {"anthropic", "ANTHROPIC_API_KEY", "DEEPAGENTS_ANTHROPIC_KEY", "", ""},
    {"openai", "OPENAI_API_KEY", "DEEPAGENTS_OPENAI_KEY", "", ""},
};
constexpr AdapterProvider kVibeProviders[] = {
    {"mistral", "MISTRAL_API_KEY", "VIBE_API_KEY", "", ""},
};
constexpr AdapterProvider kOpencodeProviders[] = {
    {"anthropic", "ANTHROPIC_API_KEY", "OPENCODE_ANTHROPIC_KEY", "", ""},
    {"openai", "OPENAI_API_KEY", "OPENCODE_OPENAI_KEY", "", ""},
    {"mistral", "MISTRAL_API_KEY", "OPENCODE_MISTRAL_KEY", "", ""},
};

std::span<const AdapterProvider> adapter_providers(AgentKind kind) {
    switch (kind) {
        case AgentKind::Qwen: return kQwenProviders;
        case AgentKind::Deepagents: return kDeepagentsProviders;
        case AgentKind::Vibe: return kVibeProviders;
        case AgentKind::Opencode: return kOpencodeProviders;
        default: return {};
    }
}

std::string provider_name(AgentKind kind) { return ascii_upper(agent_name(kind)) + "_PROVIDER"; }

// The provider whose id the account stored, else the first.
const AdapterProvider& selected_provider(const Identity& identity, AgentKind kind) {
    const auto providers = adapter_providers(kind);
    if (auto stored = read_secret(identity.user_id, kAgentSecretsNamespace, provider_name(kind))) {
        for (const auto& provider : providers)
            if (provider.id == *stored) return provider;
    }
    return providers.front();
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
    const auto providers = adapter_providers(kind);
    if (providers.empty()) return {};
    std::vector<std::string> names{provider_name(kind)};
    for (const auto& provider : providers) {
        names.emplace_back(provider.key_name);
        if (!provider.base_url_name.empty()) names.emplace_back(provider.base_url_name);
    }
    return names;
}

TextResult<std::string> api_key_name_for(const Identity& identity, AgentKind kind) {
    switch (kind) {
        case AgentKind::Claude: return std::string("ANTHROPIC_API_KEY");
        case AgentKind::Codex: return std::string("CODEX_API_KEY");
        default: break;
    }
    if (adapter_providers(kind).empty())
        return std::unexpected(
            AppError::from_text("AGENTS_API_KEY_UNSUPPORTED", "Este agente aún no admite una API key propia"));
    return std::string(selected_provider(identity, kind).key_name);
}

std::optional<AgentApiKey> read_agent_api_key(const Identity& identity, AgentKind kind) {
    std::string variable;
    std::string name;
    switch (kind) {
        case AgentKind::Claude: variable = name = "ANTHROPIC_API_KEY"; break;
        case AgentKind::Codex: variable = name = "CODEX_API_KEY"; break;
        default: {
            if (adapter_providers(kind).empty()) return std::nullopt;
            const auto& provider = selected_provider(identity, kind);
            variable = provider.key_variable;
            name = provider.key_name;
        }
    }
    auto key = read_secret(identity.user_id, kAgentSecretsNamespace, name);
    if (!key || !is_valid_api_key(*key)) return std::nullopt;
    return AgentApiKey{std::move(variable), std::move(*key)};
}

std::optional<std::string> agent_config_var(const Identity& identity, AgentKind kind, std::string_view setting) {
    const auto providers = adapter_providers(kind);
    if (providers.empty()) return std::nullopt;
    if (setting == "provider") {
        if (providers.size() > 1) return provider_name(kind);
        return std::nullopt;
    }
    if (setting == "base_url") {
        const auto& provider = selected_provider(identity, kind);
        if (!provider.base_url_name.empty()) return std::string(provider.base_url_name);
    }
    return std::nullopt;
}

bool is_valid_api_key(std::string_view key) {
    return key.size() >= 8 && key.size() <= 400 && std::all_of(key.begin(), key.end(), is_visible_ascii);
}

bool is_valid_agent_config_value(AgentKind kind, std::string_view setting, std::string_view value) {
    const auto providers = adapter_providers(kind);
    if (providers.empty()) return false;
    if (setting == "provider")
        return std::any_of(providers.begin(), providers.end(), [&](const auto& p) { return p.id == value; });
    if (setting == "base_url") return is_valid_base_url(value);
    return false;
}

}  // namespace savrun::core
