// The code map's commands: the tool's installation, the build of a
// project's map and its status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/command.h"
#include "core/identity.h"
#include "core/install_events.h"
#include "graph/graph_model.h"

namespace savrun::graph {

inline constexpr std::string_view kGraphInstallEvent = "graph-install";

// Where uv's installer comes from and what it must hash to, with the HTTP
// client's test seams.
struct UvInstaller {
    std::string url;     // HTTPS address of uv's POSIX installer script
    std::string sha256;  // its digest in hexadecimal; empty: never downloaded
    std::optional<std::filesystem::path> trust_only_ca_file;
    std::vector<std::string> connect_to;
};

// The build's installer settings.
UvInstaller default_uv_installer();

// The code map's process-wide state, registered by the shell.
struct CodeMaps {
    GraphCache cache;
    std::shared_ptr<core::InstallEventSink> events;  // reaches every page
    UvInstaller uv = default_uv_installer();
    std::uint64_t install_deadline_seconds = 600;
    std::uint64_t extract_deadline_seconds = 300;
};

// uv for the installation: <tools>/uv/uv, <tools>/uv/bin/uv, else the lookup.
std::optional<std::filesystem::path> find_uv();

// Runs one installation step for `identity` and sends its output lines;
// none on success, else the failure text.
std::optional<std::string> run_install_step(CodeMaps& maps, core::Command command, const core::Identity& identity);

// "ya estaba" or "instalado".
Result<nlohmann::ordered_json> graph_install(CodeMaps& maps, const std::optional<core::Identity>& identity);

// {available, mcp, exists, path, nodes, edges, files, updated, error}.
nlohmann::ordered_json compute_graph_status(const std::filesystem::path& dir, const std::optional<std::string>& error);

Result<nlohmann::ordered_json> graph_status(const std::string& dir, const std::optional<core::Identity>& identity);
Result<nlohmann::ordered_json> graph_refresh(CodeMaps& maps, const std::string& dir,
                                             const std::optional<core::Identity>& identity);

}  // namespace savrun::graph
