// The agents reached through an ACP adapter that Savrun starts itself (Qwen
// Code and DeepAgents through npx, Mistral Vibe and OpenCode from their
// installed builds): the adapter's command for one run of an account, with
// the provider, key, address and model the account chose. The run itself is
// an ACP session (acp/session.h).
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/command.h"
#include "core/identity.h"
#include "core/provider_spec.h"

namespace savrun::acp {

struct AdapterCommandSettings {
    std::filesystem::path program;  // npx, or the installed build's program
    const core::ProviderSpec& spec;
    const core::ApiProvider& provider;
    core::Identity identity;
    std::string api_key;                  // may be empty; always handed over
    std::optional<std::string> base_url;  // only what the account stored
    std::string model;                    // empty: the adapter's own choice
    bool commands_allowed = false;
    std::vector<std::string> allowed_commands;
};

// The adapter's command, its standard streams and working folder left to
// the session runner; the account's profile folder for the agent is
// created. Refusals: the identity's errors (no folder is made), the profile
// folder's errors, and ACP_HOME_FAILED ("agente", "motivo") when it cannot
// be created.
Result<core::Command> acp_adapter_command(const AdapterCommandSettings& settings);

}  // namespace savrun::acp
