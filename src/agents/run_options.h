// Checks on the options of a run request that end up on an agent's command
// line or in its environment: the terminal level, the allowed commands, the
// model name, and the provider key and address stored for the account.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider_spec.h"
#include "core/agent_kind.h"
#include "base/error.h"

namespace savrun::agents {

// In rising order of freedom.
enum class TerminalLevel : int { None = 0, Project = 1, Network = 2 };

// Absent, empty or "none" is None; "project" and "network" exactly, after
// trimming; anything else AGENTS_TERMINAL_LEVEL_INVALID with param "nivel".
TextResult<TerminalLevel> parse_terminal_level(std::optional<std::string_view> word);
// The word as given, or "none" when absent.
std::string terminal_word_or_none(const std::optional<std::string>& word);

// Trimmed, without empty entries, repeats kept; every entry made only of
// ASCII letters, digits, ".", "_" and "-", else AGENTS_COMMAND_INVALID with
// param "comando" for the first offending entry.
TextResult<std::vector<std::string>> check_allowed_commands(std::span<const std::string> commands);

// ASCII letters, digits, ".", "_", ":", "-" and "/"; the empty name too.
bool is_valid_model_name(std::string_view name);
std::optional<std::string> valid_model_or_none(const std::optional<std::string>& model);

// An API key an agent may receive: 8 to 400 characters from "!" to "~".
bool is_usable_api_key(std::string_view key);
// A base address an agent may receive: 9 to 200 characters, "https://" first,
// printable ASCII without blanks, quotes, "<", ">", "\" and "`".
bool is_usable_base_url(std::string_view url);

struct ProviderCredentials {
    std::string key;
    std::optional<std::string> base_url;
    const core::ApiProvider* provider = nullptr;
};

// The key (and base address, when the provider has one) the account stored
// in "savrun-api" for the agent's chosen provider; none for agents without
// providers and when no usable key is stored. An unusable address is
// dropped while the key still counts.
std::optional<ProviderCredentials> read_provider_credentials(std::string_view account, core::AgentKind agent,
                                                             const core::SecretReader& read_secret);

// The address read, else the provider's own (none when it takes none).
std::optional<std::string> effective_base_url(const std::optional<std::string>& read,
                                              std::optional<std::string_view> provider_default);
// The model that passed valid_model_or_none, else the provider's default.
std::string effective_model(const std::optional<std::string>& model, std::string_view provider_default);

}  // namespace savrun::agents
