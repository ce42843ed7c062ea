#include "mcp/server_probe.h"
#include "mcp/server_probe_internal.h"

#include <exception>
#include <string>

#include "base/text.h"
#include "core/account_hold.h"
#include "core/child_env.h"
#include "core/env_names.h"
#include "core/profiles.h"
#include "core/stdio_exchange.h"
#include "mcp/mcp_http_internal.h"
#include "mcp/oauth_tokens.h"
#include "mcp/server_checks.h"

namespace savrun::mcp {

namespace {

using nlohmann::ordered_json;

std::string first_chars(std::string_view text, std::size_t count) {
    auto pieces = base::split_utf8_by_chars(text, count);
    return pieces.empty() ? std::string() : std::string(pieces.front());
}

std::string tool_kind(const ordered_json& tool) {
    const auto annotations = tool.find("annotations");
    if (annotations == tool.end() || !annotations->is_object()) return "";
    const auto read_only = annotations->find("readOnlyHint");
    if (read_only != annotations->end() && read_only->is_boolean())
        return read_only->get<bool>() ? "lectura" : "escritura";
    const auto destructive = annotations->find("destructiveHint");
    if (destructive != annotations->end() && destructive->is_boolean() && destructive->get<bool>()) return "escritura";
    return "";
}

// What a key of the secrets argument may name: the authorization value, or
// one of the server's declared variables, byte for byte.
bool may_give_secret(const McpServer& server, const std::string& key) {
    if (key == kAuthorizationSecret) return true;
    if (!core::is_valid_env_name(key)) return false;
    for (const auto& declared : server.env_keys)
        if (declared == key) return true;
    return false;
}

}  // namespace

ordered_json parse_mcp_tools(const ordered_json& result) {
    ordered_json tools = ordered_json::array();
    if (!result.is_object()) return tools;
    const auto list = result.find("tools");
    if (list == result.end() || !list->is_array()) return tools;
    for (const auto& tool : *list) {
        if (!tool.is_object()) continue;
        const auto name = tool.find("name");
        if (name == tool.end() || !name->is_string()) continue;
        const auto description = tool.find("description");
        ordered_json entry = ordered_json::object();
        entry["name"] = name->get<std::string>();
        entry["description"] = description != tool.end() && description->is_string()
                                   ? first_chars(description->get_ref<const std::string&>(), kToolDescriptionChars)
                                   : std::string();
        entry["kind"] = tool_kind(tool);
        tools.push_back(std::move(entry));
    }
    return tools;
}

Result<ordered_json> read_tools_reply(const ordered_json& reply) {
    if (reply.is_object()) {
        const auto error = reply.find("error");
        if (error != reply.end() && error->is_object()) {
            const auto message = error->find("message");
            const std::string text =
                message != error->end() && message->is_string() ? message->get<std::string>() : std::string("?");
            return std::unexpected(base::AppError("MCP_SERVER_ERROR", "El servidor respondió con error: " + text));
        }
        const auto result = reply.find("result");
        if (result != reply.end()) return parse_mcp_tools(*result);
    }
    return parse_mcp_tools(nullptr);
}

base::AppError no_response_error(std::string_view stderr_text) {
    std::string detail = "Revisa el comando y las variables.";
    std::string_view rest = stderr_text;
    while (!rest.empty()) {
        // The last line, without its line ending.
        if (rest.back() == '\n') rest.remove_suffix(1);
        const auto start = rest.rfind('\n');
        std::string_view line = start == std::string_view::npos ? rest : rest.substr(start + 1);
        rest = start == std::string_view::npos ? std::string_view() : rest.substr(0, start + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!base::trim_unicode_whitespace(line).empty()) {
            detail = first_chars(line, kNoResponseDetailChars);
            break;
        }
    }
    return base::AppError("MCP_SERVER_NO_RESPONSE", "El servidor no respondió. " + detail);
}

Result<McpSecrets> read_mcp_secrets(const ordered_json& value) {
    if (!value.is_object()) return std::unexpected(base::AppError::plain("se esperaba un objeto de textos"));
    McpSecrets secrets;
    for (const auto& [key, entry] : value.items()) {
        if (!entry.is_string())
            return std::unexpected(base::AppError::plain("se esperaba un texto en la clave " + key));
        secrets[key] = entry.get<std::string>();
    }
    return secrets;
}

Result<ordered_json> test_stdio_server(const McpServer& server, const core::Identity& identity,
                                       const McpSecrets& secrets, std::chrono::milliseconds deadline) {
    const auto resolved = TRY(resolve_mcp_command(server.command));
    core::Command command = core::temp_dir_command(resolved.program);
    for (const auto& arg : resolved.args) command.arg(arg);
    // A value holding NUL cannot travel in an environment without being cut
    // short: it is left out, like a value that was never stored.
    for (const auto& name : server.env_keys)
        if (auto value = secrets.find(name); value != secrets.end() && value->second.find('\0') == std::string::npos)
            command.env(name, value->second);
    for (const auto& [name, folder] : TRY(core::profile_agent_env(identity))) command.env(name, folder.string());
    for (auto provider_key : core::provider_key_names()) command.env_remove(provider_key);
    command.env_remove(kAuthorizationSecret);

    core::StdioExchange exchange{
        .command = std::move(command),
        .identity = identity,
        .deadline = deadline,
        .missing_stdin = base::AppError("MCP_STDIN_MISSING", "sin stdin"),
        .missing_stdout = base::AppError("MCP_STDOUT_MISSING", "sin stdout"),
        .no_reply = no_response_error,
    };
    const auto reply = TRY(core::run_stdio_exchange(std::move(exchange)));
    return read_tools_reply(reply);
}

Result<ordered_json> mcp_test(const McpTestTools& tools, const McpServer& server, const McpSecrets& secrets,
                              const std::optional<core::Identity>& identity) {
    const auto account = TRY(core::require_identity(identity));
    TRY(validate_mcp_server(server));
    for (const auto& [key, value] : secrets)
        if (!may_give_secret(server, key))
            return std::unexpected(base::AppError::plain("Variable MCP reservada o no declarada"));
    TRY(mcp_oauth_bearer(tools.slots, account, server.name));
    McpSecrets merged;
    {
        const auto hold = TRY(core::AccountHold::acquire(account));
        merged = load_mcp_secrets(server, account);
    }
    for (const auto& [key, value] : secrets)
        if (!value.empty()) merged[key] = value;

    Result<ordered_json> listed = ordered_json::array();
    if (server.transport == "stdio") {
        // The test is this command's blocking job; one that fails midway
        // still has its server's tree ended by the child's release.
        try {
            listed = test_stdio_server(server, account, merged, tools.stdio_deadline);
        } catch (const std::exception& failed) {
            listed = std::unexpected(base::AppError("MCP_TEST_TASK_FAILED", failed.what()));
        }
    } else if (server.transport == "http" || server.transport == "sse") {
        auto client = TRY(tools.http.client());
        auto result = server.transport == "http" ? test_over_http(*client, server, merged)
                                                 : test_over_sse(*client, server, merged);
        listed = result ? Result<ordered_json>(parse_mcp_tools(*result)) : std::unexpected(std::move(result).error());
    } else {
        listed = std::unexpected(base::AppError("MCP_UNKNOWN_TRANSPORT", "Transporte desconocido: " + server.transport));
    }
    TRY(core::require_identity(account));
    return listed;
}

}  // namespace savrun::mcp
