/*
 * Holds the bodies of the commands that keep the interface state, the agents' keys and settings
 * and the MCP secrets, with the rows that bind them to their arguments. The account commands share
 * one order: resolve the identity, take the account's hold, work out the entry's name where one is
 * needed, then use the secret store. TRY leaves at the first failure, whose error becomes the
 * answer. A write or removal that succeeds answers JSON null.
 */
#include "core/commands.h"

#include "base/text.h"
#include "core/account_hold.h"
#include "core/agent_secrets.h"
#include "core/command_call.h"
#include "core/env_names.h"
#include "core/keyring_entry.h"
#include "core/ui_state.h"

namespace savrun::core {

namespace {

base::AppError api_key_invalid() {
    return base::AppError("AGENTS_API_KEY_INVALID",
                          "La API key no es válida: pégala completa, sin espacios ni saltos de línea");
}

base::AppError unsupported() {
    return base::AppError("AGENTS_API_KEY_UNSUPPORTED", "Este agente aún no admite una API key propia");
}

base::AppError config_invalid() {
    return base::AppError("AGENTS_CONFIG_INVALID",
                          "El valor no es válido: una dirección debe empezar con https:// y ser completa");
}

}  // namespace

CommandResult ui_state_read() {
    auto text = TRY(read_ui_state());
    return nlohmann::ordered_json(std::move(text));
}

// The text is handed on as it came: nothing here parses it or checks that it is JSON.
CommandResult ui_state_write(const std::string& json) {
    TRY(write_ui_state(json));
    return nlohmann::ordered_json(nullptr);
}

CommandResult mcp_secret_set(const std::string& server, const std::string& key, const std::string& value,
                             const std::optional<Identity>& identity) {
    // The rows declare the identity optional, so an absent or null one arrives here as nullopt
    // instead of being refused while the arguments are read; require_identity decides what becomes
    // of it.
    const auto account = TRY(require_identity(identity));
    // `server` fills the place in write_secret that kAgentSecretsNamespace fills for agent keys,
    // so a well-formed but reserved name is refused too.
    if (!is_valid_mcp_server_name(server) || is_reserved_mcp_server_name(server) || !is_valid_mcp_secret_name(key))
        return std::unexpected(base::AppError::plain("Nombre de servidor o de variable no válido"));
    // Must stay a named local: it then lives until the return and spans the write below, while a
    // temporary would end with this statement.
    const auto hold = TRY(AccountHold::acquire(account));
    TRY(write_secret(account.user_id, server, key, value));
    return nlohmann::ordered_json(nullptr);
}

CommandResult agent_api_key_set(AgentKind agent, const std::string& value, const std::optional<Identity>& identity) {
    const auto account = TRY(require_identity(identity));
    // The trimmed text is both checked and stored, so a key pasted as " abc\n" is treated as
    // "abc".
    const auto key = base::trim_unicode_whitespace(value);
    if (!is_valid_api_key(key)) return std::unexpected(api_key_invalid());
    const auto hold = TRY(AccountHold::acquire(account));
    const auto name = TRY(api_key_name_for(account, agent));
    TRY(write_secret(account.user_id, kAgentSecretsNamespace, name, key));
    return nlohmann::ordered_json(nullptr);
}

CommandResult agent_api_key_clear(AgentKind agent, const std::optional<Identity>& identity) {
    const auto account = TRY(require_identity(identity));
    const auto hold = TRY(AccountHold::acquire(account));
    // Must be derived as in agent_api_key_set, or the removal would miss the stored key.
    const auto name = TRY(api_key_name_for(account, agent));
    // A key the store refused to remove would still reach the agent's runs:
    // report it instead of answering as if it were gone.
    TRY(delete_secret_checked(account.user_id, kAgentSecretsNamespace, name));
    return nlohmann::ordered_json(nullptr);
}

// Answers only true or false, not the key itself; a failed read is answered as an error, not as
// false.
CommandResult agent_api_key_present(AgentKind agent, const std::optional<Identity>& identity) {
    const auto account = TRY(require_identity(identity));
    const auto hold = TRY(AccountHold::acquire(account));
    const auto key = TRY(read_agent_api_key(account, agent));
    return nlohmann::ordered_json(key.has_value());
}

CommandResult agent_config_set(AgentKind agent, const std::string& name, const std::string& value,
                               const std::optional<Identity>& identity) {
    const auto account = TRY(require_identity(identity));
    const auto trimmed = base::trim_unicode_whitespace(value);
    const auto hold = TRY(AccountHold::acquire(account));
    const auto var = TRY(agent_config_var(account, agent, name));
    if (!var) return std::unexpected(unsupported());
    // An empty value means removal: "  " trims to "" and deletes the entry. This comes before the
    // validity check, so clearing doesn't depend on what that check accepts, but after the support
    // check, so an unsupported setting is refused even when cleared.
    if (trimmed.empty()) {
        TRY(delete_secret_checked(account.user_id, kAgentSecretsNamespace, *var));
        return nlohmann::ordered_json(nullptr);
    }
    if (!is_valid_agent_config_value(agent, name, trimmed)) return std::unexpected(config_invalid());
    TRY(write_secret(account.user_id, kAgentSecretsNamespace, *var, trimmed));
    return nlohmann::ordered_json(nullptr);
}

CommandResult agent_config_get(AgentKind agent, const std::string& name, const std::optional<Identity>& identity) {
    const auto account = TRY(require_identity(identity));
    const auto hold = TRY(AccountHold::acquire(account));
    const auto var = TRY(agent_config_var(account, agent, name));
    // Reading an unsupported setting answers null, where agent_config_set answers an error.
    if (!var) return nlohmann::ordered_json(nullptr);
    auto stored = TRY(read_secret_checked(account.user_id, kAgentSecretsNamespace, *var));
    // The stored value passes the same check as on writing, so one that no longer satisfies it
    // reads as unset.
    if (!stored || !is_valid_agent_config_value(agent, name, *stored)) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json(std::move(*stored));
}

rows::CommandRows command_rows(const rows::StateRegistry&) {
    using namespace rows;
    // Each list must follow its function's parameter order. Building the table checks count and
    // kind only: swapping `name` and `value` of agent_config_set, both texts, would go unnoticed.
    return {
        // interface preferences
        {"ui_state_read", kSync, {}, call(ui_state_read)},
        {"ui_state_write", kSync, {text("json")}, call(ui_state_write)},
        // agent keys and settings, MCP secrets
        {"mcp_secret_set", kSync, {text("server"), text("key"), text("value"), identity_opt()}, call(mcp_secret_set),
         kBlocking},
        {"agent_api_key_set", kSync, {agent(), text("value"), identity_opt()}, call(agent_api_key_set), kBlocking},
        {"agent_api_key_clear", kSync, {agent(), identity_opt()}, call(agent_api_key_clear), kBlocking},
        {"agent_api_key_present", kSync, {agent(), identity_opt()}, call(agent_api_key_present), kBlocking},
        {"agent_config_set", kSync, {agent(), text("name"), text("value"), identity_opt()}, call(agent_config_set),
         kBlocking},
        {"agent_config_get", kSync, {agent(), text("name"), identity_opt()}, call(agent_config_get), kBlocking},
    };
}

}  // namespace savrun::core
