// The models an account may use with Antigravity's ACP server: the server is
// started, one session opened, its announced models read and the server
// ended. Starting the server takes seconds, so the list is kept per account
// in "modelos.json" beside the server's profile, fresh for 6 hours, and an
// older list still serves whenever the server cannot be asked.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acp/acp.h"
#include "base/error.h"

namespace savrun::usage {

inline constexpr std::string_view kAgyModelsCacheFile = "modelos.json";
inline constexpr std::chrono::seconds kAgyModelsCacheFresh{21'600};

// Where the server comes from and how long each of its answers may take.
struct AgyAcpModelSource {
    std::optional<acp::AgyServerBuild> build = acp::platform_agy_server_build();
    // Registers the started server so the shutdown stops it; required.
    acp::AcpServerPids* registry = nullptr;
    std::chrono::milliseconds initialize_limit{120'000};
    std::chrono::milliseconds session_limit{60'000};
};

// The cached pairs in the file's order, skipping elements without a text
// "id" and "name"; none when the file is missing, unreadable, not a JSON
// array or without a usable element.
std::optional<std::vector<acp::AcpModel>> read_agy_models_cache(const std::filesystem::path& file);

// Fresh while `now` is not before the file's time and less than 6 hours
// after it (a time in the future is stale).
bool agy_models_cache_fresh(std::filesystem::file_time_type written, std::filesystem::file_time_type now);

// The account's models: the fresh cache, else the server's announcement
// (written to the cache when not empty), else the cache whatever its age,
// else the failure's text ("ACP <code>: <message>" for the protocol's).
Result<std::vector<acp::AcpModel>> list_agy_acp_models(const AgyAcpModelSource& source, std::string_view user_id);

}  // namespace savrun::usage
