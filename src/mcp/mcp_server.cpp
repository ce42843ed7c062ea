#include "mcp/mcp_server.h"

#include <array>
#include <string_view>

#include "base/json_reason.h"
#include "base/json_record.h"

namespace savrun::mcp {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 8> kFields = {"name",    "transport", "command",    "url",
                                                     "envKeys", "hasAuth",   "authHeader", "tools"};

// Reads field `index` (in declaration order) into the record.
Result<void> read_field(McpServer& server, std::size_t index, const Json& value) {
    switch (index) {
        case 0: server.name = TRY(base::read_json_text(value)); break;
        case 1: server.transport = TRY(base::read_json_text(value)); break;
        case 2: server.command = TRY(base::read_json_text(value)); break;
        case 3: server.url = TRY(base::read_json_text(value)); break;
        case 4: server.env_keys = TRY(base::read_json_texts(value)); break;
        case 5: server.has_auth = TRY(base::read_json_bool(value)); break;
        case 6: server.auth_header = TRY(base::read_json_text(value)); break;
        case 7: server.tools = TRY(base::read_json_texts(value)); break;
    }
    return {};
}

}  // namespace

Result<McpServer> McpServer::from_json(const Json& value) {
    McpServer server;
    if (value.is_array()) {
        if (value.size() < 2)
            return std::unexpected(
                base::AppError::plain(base::invalid_length_reason(value.size(), "struct McpServer with 8 elements")));
        if (value.size() > kFields.size())
            return std::unexpected(
                base::AppError::plain(base::invalid_length_reason(value.size(), "fewer elements in array")));
        for (std::size_t i = 0; i < value.size(); ++i) TRY(read_field(server, i, value[i]));
        return server;
    }
    if (!value.is_object())
        return std::unexpected(base::AppError::plain(base::invalid_type_reason(value, "struct McpServer")));
    for (const auto& [key, member] : value.items()) {
        for (std::size_t i = 0; i < kFields.size(); ++i)
            if (key == kFields[i]) TRY(read_field(server, i, member));
    }
    for (std::size_t i = 0; i < 2; ++i)
        if (!value.contains(kFields[i]))
            return std::unexpected(base::AppError::plain(base::missing_field_reason(kFields[i])));
    return server;
}

}  // namespace savrun::mcp
