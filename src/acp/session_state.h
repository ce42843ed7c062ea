// What the threads of one ACP session share: the agent's text, usage and
// the server's captured lines, the per-tool-call tables the reader fills
// and the permission handler reads, the last sign of life and the three
// flags of the run's end. Also the forms of the MCP servers offered to the
// session (acp/session_servers.h) as session/new carries them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "acp/session_servers.h"

namespace savrun::acp {

// ---- MCP servers of a session --------------------------------------------

const std::string& mcp_entry_name(const McpLaunchEntry& entry);

// [{"name", "value"}, …] in list order.
nlohmann::json name_value_array(const std::vector<NameValue>& pairs);
// The entry as "mcpServers" of session/new carries it.
nlohmann::json mcp_entry_json(const McpLaunchEntry& entry);

// ---- Session state ---------------------------------------------------------

// A shell command: one command line, or a program and its arguments.
using ToolCommand = std::variant<std::string, std::vector<std::string>>;

inline constexpr std::size_t kCapturedLinesMax = 40;
inline constexpr std::size_t kCapturedLineChars = 300;

struct AcpSessionState {
    std::optional<std::uint64_t> used;
    std::string text;
    std::vector<std::string> captured_lines;
    std::string say_text;
    std::set<std::string> announced_tools;
    std::set<std::string> failed_tools;
    std::map<std::string, std::string> tool_titles;
    std::map<std::string, ToolCommand> tool_commands;
};

// The agent's text is kept up to 64 MiB (past it, its oldest quarter goes,
// so the end of the answer stays); the words since the last step up to
// 16 KiB (a say step shows their first 700 characters).
inline constexpr std::size_t kSessionTextCap = 64 * 1024 * 1024;
inline constexpr std::size_t kSayTextCap = 16 * 1024;
void append_agent_text(AcpSessionState& state, std::string_view piece);

// The state behind its lock, the last sign of life and the run's flags.
// Lock: the state's mutex is held only to copy, append or update one
// notification's tables, never while a sink, the handler or the server is
// called.
struct SessionShared {
    explicit SessionShared(std::chrono::steady_clock::time_point start) : started(start) {}

    std::chrono::steady_clock::time_point started;
    std::mutex mutex;
    AcpSessionState state;
    // Milliseconds from `started` to the last sign of life.
    std::atomic<std::uint64_t> last_activity{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> stalled{false};
    std::atomic<bool> done{false};

    // last_activity = now.
    void touch();
};

// Keeps the first 40 lines, each cut to 300 characters; empty lines count.
void capture_line(SessionShared& shared, std::string_view line);

}  // namespace savrun::acp
