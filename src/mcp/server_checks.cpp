#include "mcp/server_checks.h"
#include "mcp/server_checks_internal.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "base/text.h"
#include "base/utf8.h"
#include "core/env_names.h"
#include "core/keyring_entry.h"
#include "core/refreshed_path.h"

namespace savrun::mcp {

namespace {

constexpr std::string_view kBadNameText =
    "Nombre MCP inválido o variable reservada para identidad, perfiles o seguridad";

bool is_tool_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

bool holds_template(std::string_view text) { return text.find("${") != std::string_view::npos; }

bool is_existing_file(const std::filesystem::path& path) {
    std::error_code ignored;
    const auto status = std::filesystem::status(path, ignored);
    return std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace

std::vector<std::string> split_command_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool started = false;
    std::optional<char> quote;
    for (std::size_t pos = 0; pos < line.size();) {
        const std::size_t at = pos;
        const char32_t c = base::utf8_next(line, pos).value_or(base::kReplacementChar);
        const std::string_view raw = line.substr(at, pos - at);
        if (quote) {
            if (c == static_cast<char32_t>(*quote)) quote.reset();
            else word += raw;
        } else if (base::is_unicode_whitespace(c)) {
            if (started) words.push_back(std::exchange(word, {}));
            started = false;
        } else if (c == U'"' || c == U'\'') {
            quote = static_cast<char>(c);
            started = true;
        } else {
            word += raw;
            started = true;
        }
    }
    if (started) words.push_back(std::move(word));
    return words;
}

Result<McpCommand> resolve_mcp_command(std::string_view command_line) {
    auto words = split_command_words(base::trim_unicode_whitespace(command_line));
    if (words.empty())
        return std::unexpected(base::AppError("MCP_COMMAND_REQUIRED", "Escribe el comando para iniciar el servidor"));
    McpCommand command{std::move(words.front()), {std::make_move_iterator(words.begin() + 1),
                                                  std::make_move_iterator(words.end())}};
    const std::filesystem::path program(command.program);
    if (program.is_absolute() && is_existing_file(program)) return command;
    // Programs are looked up by their bare names along the refreshed PATH;
    // the working folder is never searched.
    if (command.program.find('/') == std::string::npos) {
        if (auto found = core::find_in_path(command.program)) command.program = found->string();
    }
    return command;
}

Result<void> validate_mcp_server(const McpServer& server) {
    if (!core::is_valid_mcp_server_name(server.name) || core::is_reserved_mcp_server_name(server.name))
        return std::unexpected(base::AppError::plain(std::string(kBadNameText)));
    for (const auto& key : server.env_keys)
        if (!core::is_valid_env_name(key)) return std::unexpected(base::AppError::plain(std::string(kBadNameText)));
    std::set<std::string> seen;
    for (const auto& key : server.env_keys)
        if (!seen.insert(base::ascii_upper(key)).second)
            return std::unexpected(
                base::AppError("MCP_DUPLICATE_ENV", "Variables MCP duplicadas sin distinguir mayúsculas"));
    const auto& header = server.auth_header;
    if (!header.empty() && !base::ascii_iequals(header, "Authorization") && !base::ascii_iequals(header, "X-API-Key") &&
        !base::ascii_iequals(header, "X-Consumer-Api-Key"))
        return std::unexpected(base::AppError("MCP_INVALID_AUTH_HEADER", "Encabezado de autorización no permitido"));
    for (const auto& tool : server.tools)
        if (!is_tool_name(tool))
            return std::unexpected(base::AppError("MCP_INVALID_TOOL_NAME", "Nombre de herramienta MCP inválido"));
    bool templated = holds_template(server.command) || holds_template(server.url);
    if (!templated) {
        if (auto resolved = resolve_mcp_command(server.command)) {
            templated = holds_template(resolved->program) ||
                        std::any_of(resolved->args.begin(), resolved->args.end(),
                                    [](const std::string& arg) { return holds_template(arg); });
        }
    }
    if (templated)
        return std::unexpected(base::AppError("MCP_TEMPLATE_NOT_ALLOWED",
                                              "El comando y la URL de un servidor MCP no pueden llevar plantillas ${…}"));
    return {};
}

std::string canonical_auth_header(std::string_view name) {
    if (base::ascii_iequals(name, "X-API-Key")) return "X-API-Key";
    if (base::ascii_iequals(name, "X-Consumer-Api-Key")) return "X-Consumer-Api-Key";
    return std::string(kAuthorizationSecret);
}

std::string mcp_env_var_name(std::size_t index, std::string_view name) {
    std::string upper = base::ascii_upper(name);
    std::replace(upper.begin(), upper.end(), '-', '_');
    return "SAVRUN_MCP_" + std::to_string(index) + "_" + upper;
}

std::string mcp_auth_env_var_name(std::size_t index) { return mcp_env_var_name(index, "AUTH"); }

std::map<std::string, std::string> load_mcp_secrets(const McpServer& server, const core::Identity& identity) {
    std::map<std::string, std::string> secrets;
    for (const auto& key : server.env_keys)
        if (auto value = core::read_secret(identity.user_id, server.name, key)) secrets.emplace(key, std::move(*value));
    if (server.has_auth)
        if (auto value = core::read_secret(identity.user_id, server.name, kAuthorizationSecret))
            secrets.emplace(std::string(kAuthorizationSecret), std::move(*value));
    return secrets;
}

}  // namespace savrun::mcp
