#include "usage/usage_report.h"

namespace savrun::usage {

namespace {

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json window_json(const UsageWindow& window) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = window.id;
    out["scope"] = or_null(window.scope);
    out["windowMins"] = or_null(window.window_mins);
    out["usedPercent"] = window.used_percent;
    out["resetsAt"] = or_null(window.resets_at);
    return out;
}

nlohmann::ordered_json report_json(const UsageReport& report) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["agent"] = std::string(core::agent_name(report.agent));
    out["plan"] = or_null(report.plan);
    out["windows"] = nlohmann::ordered_json::array();
    for (const auto& window : report.windows) out["windows"].push_back(window_json(window));
    out["error"] = or_null(report.error);
    out["sessionExpired"] = report.session_expired;
    out["outdated"] = report.outdated;
    out["quotaUnavailable"] = report.quota_unavailable;
    return out;
}

}  // namespace savrun::usage
