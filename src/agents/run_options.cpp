#include "agents/run_options.h"

#include <fmt/format.h>

#include "core/keyring_entry.h"
#include "base/text.h"

namespace savrun::agents {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool is_ascii_graphic(char c) { return c >= '!' && c <= '~'; }

bool is_command_char(char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; }
bool is_model_char(char c) { return is_command_char(c) || c == ':' || c == '/'; }

}  // namespace

TextResult<TerminalLevel> parse_terminal_level(std::optional<std::string_view> word) {
    if (!word) return TerminalLevel::None;
    const auto trimmed = base::trim_unicode_whitespace(*word);
    if (trimmed.empty() || trimmed == "none") return TerminalLevel::None;
    if (trimmed == "project") return TerminalLevel::Project;
    if (trimmed == "network") return TerminalLevel::Network;
    return std::unexpected(
        base::AppError("AGENTS_TERMINAL_LEVEL_INVALID", fmt::format("Nivel de terminal inválido: {}", trimmed))
            .param("nivel", trimmed)
            .into_string());
}

std::string terminal_word_or_none(const std::optional<std::string>& word) { return word ? *word : "none"; }

TextResult<std::vector<std::string>> check_allowed_commands(std::span<const std::string> commands) {
    std::vector<std::string> cleaned;
    for (const auto& entry : commands) {
        const auto trimmed = base::trim_unicode_whitespace(entry);
        if (trimmed.empty()) continue;
        for (char c : trimmed) {
            if (!is_command_char(c))
                return std::unexpected(base::AppError("AGENTS_COMMAND_INVALID",
                                                      fmt::format("Comando no válido en la lista: {}", trimmed))
                                           .param("comando", trimmed)
                                           .into_string());
        }
        cleaned.emplace_back(trimmed);
    }
    return cleaned;
}

bool is_valid_model_name(std::string_view name) {
    for (char c : name)
        if (!is_model_char(c)) return false;
    return true;
}

std::optional<std::string> valid_model_or_none(const std::optional<std::string>& model) {
    if (model && is_valid_model_name(*model)) return model;
    return std::nullopt;
}

bool is_usable_api_key(std::string_view key) {
    if (key.size() < 8 || key.size() > 400) return false;
    for (char c : key)
        if (!is_ascii_graphic(c)) return false;
    return true;
}

bool is_usable_base_url(std::string_view url) {
    if (url.size() < 9 || url.size() > 200 || !url.starts_with("https://")) return false;
    constexpr std::string_view kRefused = "\"'<>\\`";
    for (char c : url)
        if (!is_ascii_graphic(c) || kRefused.find(c) != std::string_view::npos) return false;
    return true;
}

std::optional<ProviderCredentials> read_provider_credentials(std::string_view account, core::AgentKind agent,
                                                             const core::SecretReader& read_secret) {
    const auto* spec = core::provider_spec(agent);
    if (!spec || !read_secret) return std::nullopt;
    const auto& provider = core::selected_acp_provider(account, *spec, read_secret);
    auto key = read_secret(account, core::kAgentSecretsNamespace, provider.key_name);
    if (!key || !is_usable_api_key(*key)) return std::nullopt;
    std::optional<std::string> base_url;
    if (provider.base_url_variable && provider.base_url_key_name) {
        base_url = read_secret(account, core::kAgentSecretsNamespace, *provider.base_url_key_name);
        if (base_url && !is_usable_base_url(*base_url)) base_url.reset();
    }
    return ProviderCredentials{std::move(*key), std::move(base_url), &provider};
}

std::optional<std::string> effective_base_url(const std::optional<std::string>& read,
                                              std::optional<std::string_view> provider_default) {
    if (read) return read;
    if (provider_default) return std::string(*provider_default);
    return std::nullopt;
}

std::string effective_model(const std::optional<std::string>& model, std::string_view provider_default) {
    return model ? *model : std::string(provider_default);
}

}  // namespace savrun::agents
