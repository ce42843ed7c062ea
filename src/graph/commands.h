// The code map's commands: the tool's installation, the build of a
// project's map and its status, and the window's questions about the map.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/command.h"
#include "core/command_row.h"
#include "core/identity.h"
#include "core/install_events.h"
#include "graph/graph_model.h"
#include "graph/map_reads.h"

namespace savrun::graph {

inline constexpr std::string_view kGraphInstallEvent = "graph-install";

// Where uv's release archive comes from and what it must hash to, with the
// HTTP client's test seams.
struct UvInstaller {
    std::string url;     // HTTPS address of uv's Linux x86-64 tar.gz
    std::string sha256;  // its digest in hexadecimal; empty: never downloaded
    std::optional<std::filesystem::path> trust_only_ca_file;
    std::vector<std::string> connect_to;
};

// The build's archive settings (uv 0.13.0 by default).
UvInstaller default_uv_installer();

// The code map's process-wide state, registered by the shell.
struct CodeMaps {
    MapReads reads;
    GraphCache cache;
    std::shared_ptr<core::InstallEventSink> events;  // reaches every page
    UvInstaller uv = default_uv_installer();
    std::uint64_t install_deadline_seconds = 600;
    std::uint64_t extract_deadline_seconds = 300;
    std::uint64_t query_deadline_seconds = 60;
    // How long graphify-mcp may take to list its tools.
    std::chrono::milliseconds mcp_check_deadline{20'000};
    // Runs while a query of the map still holds the account, its answer
    // built (tests).
    std::function<void()> answer_built;
};

// "ya estaba" or "instalado".
Result<nlohmann::ordered_json> graph_install(CodeMaps& maps, const std::optional<core::Identity>& identity);

Result<nlohmann::ordered_json> graph_status(CodeMaps& maps, const std::string& dir,
                                            const std::optional<core::Identity>& identity);
Result<nlohmann::ordered_json> graph_refresh(CodeMaps& maps, const std::string& dir,
                                             const std::optional<core::Identity>& identity);

// The window's questions. Each checks the account, then works under the
// account's read lock, so an account change waits for the answer and no
// answer is built for a replaced account. The map comes from the cache of
// load_graph, whose failures come back unchanged.

// The lines of the most connected code symbols, read from the map file
// itself on every call (no cache; calls at the same time share one read of
// an unchanged file); GRAPH_READ_UNSAFE when it cannot be read safely or is
// invalid.
Result<nlohmann::ordered_json> graph_map(CodeMaps& maps, const std::string& dir, std::uint64_t top,
                                         const std::optional<core::Identity>& identity);
// One node with its grouped neighbours; GRAPH_NODE_GONE for an unknown id.
Result<nlohmann::ordered_json> graph_node(CodeMaps& maps, const std::string& dir, const std::string& id,
                                          const std::optional<core::Identity>& identity);
Result<nlohmann::ordered_json> graph_modules(CodeMaps& maps, const std::string& dir, std::uint64_t limit,
                                             const std::optional<core::Identity>& identity);
Result<nlohmann::ordered_json> graph_search(CodeMaps& maps, const std::string& dir, const std::string& text,
                                            std::uint64_t limit, const std::optional<core::Identity>& identity);
Result<nlohmann::ordered_json> graph_overview(CodeMaps& maps, const std::string& dir,
                                              const std::optional<core::Identity>& identity);

// Asks graphify a question about the project's map within a token budget
// (200..8000): {"text", "nodes", "tokens", "rawTokens", "files"}.
// GRAPH_CLI_MISSING, GRAPH_NO_MAP (the tool not started), the pinned
// reader's and the runner's texts, GRAPH_QUERY_NO_REPLY with the last line
// of the tool's standard error.
Result<nlohmann::ordered_json> graph_query(CodeMaps& maps, const std::string& dir, const std::string& question,
                                           std::uint64_t budget, const std::optional<core::Identity>& identity);

// Starts graphify-mcp on the project's map, lists its tools over its
// standard streams and ends it with its whole tree: the tool names in the
// server's order (none for an error reply). GRAPH_MCP_NOT_INSTALLED,
// GRAPH_CREATE_FIRST (nothing started), the pinned reader's and the start's
// texts, "sin stdin"/"sin stdout", GRAPH_MCP_MISSING when the tool was
// installed without its server, GRAPH_MCP_NO_REPLY with the last line of
// the server's standard error, IDENTITY_CHANGED after an account change.
Result<nlohmann::ordered_json> graph_mcp_check(CodeMaps& maps, const std::string& dir,
                                               const std::optional<core::Identity>& identity);

// The rows of this subsystem's commands, for the shell's table.
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states);

}  // namespace savrun::graph
