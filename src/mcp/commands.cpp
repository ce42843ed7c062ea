#include "mcp/commands.h"

#include <algorithm>

#include "core/account_hold.h"
#include "core/command_call.h"
#include "core/env_names.h"
#include "core/keyring_entry.h"
#include "core/task_runtime.h"
#include "mcp/jira_call.h"
#include "mcp/mcp.h"
#include "mcp/oauth_connect.h"
#include "mcp/server_probe.h"
#include "mcp/oauth_cancel.h"
#include "mcp/mcp_http_internal.h"

namespace savrun::mcp {

Result<nlohmann::ordered_json> mcp_secrets_delete(const std::string& server, const std::vector<std::string>& keys,
                                                  const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    if (!core::is_valid_mcp_server_name(server) || core::is_reserved_mcp_server_name(server) ||
        !std::all_of(keys.begin(), keys.end(), [](const std::string& k) { return core::is_valid_mcp_secret_name(k); }))
        return std::unexpected(base::AppError::plain("Nombre MCP o variable no válido"));
    const auto hold = TRY(core::AccountHold::acquire(account));
    std::optional<base::AppError> first_failure;
    for (const auto& key : keys) {
        auto removed = core::delete_secret_checked(account.user_id, server, key);
        if (!removed && !first_failure) first_failure = std::move(removed).error();
    }
    if (first_failure) return std::unexpected(*first_failure);
    return nlohmann::ordered_json(nullptr);
}

Result<nlohmann::ordered_json> mcp_oauth_cancel(OAuthCancel& cancel) {
    cancel.raise();
    return nlohmann::ordered_json(nullptr);
}

namespace {

// `jira_call`: a request that repeats one of its fields is refused like any
// ill-typed argument before the connector runs.
core::rows::Handler jira_call_row(const core::rows::StateRegistry& states) {
    auto connector = states.shared<JiraConnector>();
    auto slots = states.shared<OAuthSlots>();
    if (!connector || !slots) return nullptr;
    return [connector, slots](const core::rows::Args& args) -> core::rows::CommandResult {
        TRY(check_jira_request_repeats(args.text()),
            [&](auto&& e) { return core::rows::invalid_args("request", args.command(), e.message()); });
        return jira_call(*connector, *slots, args.record<JiraRequest>("request"), args.identity());
    };
}

}  // namespace

core::rows::CommandRows command_rows(const core::rows::StateRegistry& states) {
    using namespace core::rows;
    return {
        {"mcp_secrets_delete", kInDispatcher, {text("server"), texts("keys"), identity_opt()},
         call(mcp_secrets_delete), kBlocking},
        {"mcp_test", kAsync,
         {record("server", read_as(McpServer::from_json)), record("secrets", read_as(read_mcp_secrets)),
          identity_opt()},
         call_on<OAuthSlots>([http = states.shared<McpHttp>()](OAuthSlots& slots, const McpServer& server,
                                                                const McpSecrets& secrets,
                                                                const std::optional<core::Identity>& identity)
                                 -> Result<nlohmann::ordered_json> {
             if (!http) return std::unexpected(base::AppError::plain("Cliente MCP no registrado"));
             return mcp_test({slots, *http}, server, secrets, identity);
         }),
         kBlocking},
        {"jira_call", kAsync, {record("request", read_as(read_jira_request)), identity_opt()}, jira_call_row(states),
         kBlocking},
        {"mcp_oauth_connect", kAsync, {text("server"), text("url"), texts("scopes"), identity_opt()},
         call_on<OAuthSlots>([cancel = states.shared<OAuthCancel>()](
                                 OAuthSlots& slots, const std::string& server, const std::string& url,
                                 const std::vector<std::string>& scopes,
                                 const std::optional<core::Identity>& identity) -> Result<nlohmann::ordered_json> {
             if (!cancel) return std::unexpected(base::AppError::plain("Estado OAuth no registrado"));
             return mcp_oauth_connect({slots, *cancel, core::TaskRuntime::shared(), {}}, server, url, scopes,
                                      identity);
         }),
         kBlocking},
        {"mcp_oauth_cancel", kSync, {}, call_on<OAuthCancel>(mcp_oauth_cancel)},
        {"mcp_oauth_status", kSync, {text("server"), identity_opt()}, call(mcp_oauth_status), kBlocking},
        {"mcp_oauth_disconnect", kSync, {text("server"), identity_opt()}, call_on<OAuthSlots>(mcp_oauth_disconnect),
         kBlocking},
    };
}

}  // namespace savrun::mcp
