// An MCP server as the user configured it: what a server test and every
// agent run receive. It never holds a secret value, only the names of the
// variables whose values the credential store keeps.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace savrun::mcp {

struct McpServer {
    std::string name;
    std::string transport;  // "stdio", "http" or "sse"; checked by the users
    std::string command;
    std::string url;
    std::vector<std::string> env_keys;
    bool has_auth = false;
    std::string auth_header;
    std::vector<std::string> tools;

    friend bool operator==(const McpServer&, const McpServer&) = default;

    // An object with the keys name, transport, command, url, envKeys,
    // hasAuth, authHeader and tools (the first two required, unknown keys
    // ignored, null refused), or an array of 2 to 8 values in that order.
    // Fails with the reader's message.
    static Result<McpServer> from_json(const nlohmann::ordered_json& value);
};

}  // namespace savrun::mcp
