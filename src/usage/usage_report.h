// One agent's usage answer and its quota windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/agent_kind.h"

namespace savrun::usage {

struct UsageWindow {
    std::optional<std::uint64_t> window_mins;
    std::string id;
    std::optional<std::string> scope;
    // A date-time text or a decimal count of seconds, as the source gave it.
    std::optional<std::string> resets_at;
    double used_percent = 0;

    friend bool operator==(const UsageWindow&, const UsageWindow&) = default;
};

struct UsageReport {
    core::AgentKind agent = core::AgentKind::Claude;
    std::optional<std::string> plan;
    std::vector<UsageWindow> windows;
    std::optional<std::string> error;
    bool session_expired = false;
    bool outdated = false;
    bool quota_unavailable = false;
};

// {"id","scope","windowMins","usedPercent","resetsAt"}, absent values null.
nlohmann::ordered_json window_json(const UsageWindow& window);
// {"agent","plan","windows","error","sessionExpired","outdated","quotaUnavailable"}.
nlohmann::ordered_json report_json(const UsageReport& report);

}  // namespace savrun::usage
