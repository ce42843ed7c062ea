// The steps of the ACP adapters' commands (acp/adapter.h): their own and their
// tests', no other subsystem's.
#pragma once

#include "acp/adapter.h"

namespace savrun::acp {

// For an adapter npx runs: npm's settings file and cache are the user's
// (~/.npmrc and ~/.npm, or the user's own NPM_CONFIG_USERCONFIG and
// NPM_CONFIG_CACHE), not the profile folder's.
void npm_settings_of_the_user(core::Command& command);

// OpenCode's inline configuration: compact JSON, keys in byte order at
// every level; "bash" is "deny" without commands, else "*" denied and each
// allowed program (trimmed, once) allowed alone and with arguments.
std::string opencode_config_content(std::string_view provider, std::string_view model, bool commands_allowed,
                                    std::span<const std::string> allowed_commands);

}  // namespace savrun::acp
