// The MCP servers offered to an ACP session: a server the agent reaches by
// URL or one it starts itself, and the servers given to the agent with the
// tools they were enabled for.
#pragma once

#include <string>
#include <variant>
#include <vector>

namespace savrun::acp {

struct NameValue {
    std::string name;
    std::string value;

    friend bool operator==(const NameValue&, const NameValue&) = default;
};

// A server the agent reaches by URL ("http" or "sse").
struct McpUrlEntry {
    std::string name;
    std::string type;
    std::string url;
    std::vector<NameValue> headers;

    friend bool operator==(const McpUrlEntry&, const McpUrlEntry&) = default;
};

// A server the agent starts itself.
struct McpStdioEntry {
    std::string name;
    std::string command;
    std::vector<std::string> args;
    std::vector<NameValue> env;

    friend bool operator==(const McpStdioEntry&, const McpStdioEntry&) = default;
};

using McpLaunchEntry = std::variant<McpUrlEntry, McpStdioEntry>;

// A server given to the agent, with the tools it was enabled for (none:
// every tool); read by the permission handler.
struct SessionConnector {
    std::string name;
    std::vector<std::string> tools;

    friend bool operator==(const SessionConnector&, const SessionConnector&) = default;
};

}  // namespace savrun::acp
