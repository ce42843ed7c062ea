// Antigravity's quota read straight from Google's Cloud Code service with
// the sign-in that Antigravity's ACP server keeps in the account's profile,
// and the per-account cache of its outcomes.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/guarded.h"
#include "platform/http.h"
#include "usage/usage_report.h"

namespace savrun::usage {

// The values of the account's "acp_token.json" a fetch needs.
struct AgyQuotaSession {
    std::string client_id;
    std::string client_secret;
    std::string refresh_token;
    std::optional<std::string> project_id;
};

// Where the token and the quota are asked for. Tests keep these addresses
// and send the connections to loopback servers through `http.connect_to`.
struct AgyQuotaEndpoints {
    std::string token_url = "https://oauth2.googleapis.com/token";
    std::string daily_base = "https://daily-cloudcode-pa.googleapis.com";
    std::string production_base = "https://cloudcode-pa.googleapis.com";
    platform::HttpClientSettings http = [] {
        platform::HttpClientSettings settings;
        settings.timeout = std::chrono::seconds(10);
        return settings;
    }();
};

using AgyQuotaOutcome = Result<std::vector<UsageWindow>>;

// The last outcome per account (user id as exact text): a window list is
// served for 180 seconds, an error for 45.
class AgyQuotaCache {
public:
    using Clock = std::chrono::steady_clock;
    explicit AgyQuotaCache(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

    std::optional<AgyQuotaOutcome> fresh(const std::string& user_id) const;
    void store(const std::string& user_id, AgyQuotaOutcome outcome);
    void forget(const std::string& user_id);

private:
    struct Entry {
        Clock::time_point stored_at;
        AgyQuotaOutcome outcome;
    };
    std::function<Clock::time_point()> now_;
    // Taken alone, never across a network call.
    base::Guarded<std::map<std::string, Entry>> entries_;
};

// The token refresh and both quota phases, without the cache.
AgyQuotaOutcome fetch_agy_quota(const AgyQuotaEndpoints& endpoints, const AgyQuotaSession& session);
// The cached outcome, else the account's token file and a fetch; every
// outcome is stored.
AgyQuotaOutcome read_agy_quota(AgyQuotaCache& cache, const AgyQuotaEndpoints& endpoints, const std::string& user_id);

std::vector<UsageWindow> parse_quota_summary(const nlohmann::json& answer);
std::vector<UsageWindow> parse_available_models(const nlohmann::json& answer);
// "Gemini Models" first, then the rest; windows without a length first, then
// by length; otherwise the order stays.
void order_agy_windows(std::vector<UsageWindow>& windows);

}  // namespace savrun::usage
