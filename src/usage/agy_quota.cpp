#include "usage/agy_quota.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>

#include "acp/acp.h"
#include "base/encoding.h"
#include "base/json_depth.h"
#include "platform/small_file.h"
#include "usage/json_reading.h"

namespace savrun::usage {

namespace {

using nlohmann::json;

constexpr auto kWindowsServed = std::chrono::seconds(180);
constexpr auto kErrorServed = std::chrono::seconds(45);
// A token file holds a few hundred bytes; the service's answers a few dozen
// kilobytes.
constexpr std::size_t kTokenFileMaxBytes = 64 * 1024;
constexpr std::size_t kMaxDepth = 64;
constexpr const char* kGemini = "Gemini Models";
constexpr const char* kThirdParty = "Claude and GPT models";

std::optional<double> finite_number(const json& value) {
    if (!value.is_number()) return std::nullopt;
    const double number = value.get<double>();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

double used_percent(double remaining) { return (1.0 - std::min(1.0, std::max(0.0, remaining))) * 100.0; }

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

// A window whose id is already kept replaces it, in its place, only when it
// is more used; new ids are appended.
void fold_in(std::vector<UsageWindow>& kept, UsageWindow window) {
    auto same = std::find_if(kept.begin(), kept.end(), [&](const UsageWindow& w) { return w.id == window.id; });
    if (same == kept.end()) {
        kept.push_back(std::move(window));
    } else if (window.used_percent > same->used_percent) {
        *same = std::move(window);
    }
}

base::AppError failed(std::string reason) {
    return base::AppError("AGY_QUOTA_FAILED", "No se pudo leer la cuota de Antigravity: " + reason)
        .param("motivo", reason);
}

base::AppError no_session() {
    return base::AppError("AGY_QUOTA_NO_SESSION", "Inicia sesión con Google para ver la cuota de Antigravity");
}

Result<std::string> refresh_access_token(platform::HttpClient& client, const AgyQuotaEndpoints& endpoints,
                                         const AgyQuotaSession& session) {
    platform::HttpRequest request{
        .method = "POST",
        .url = endpoints.token_url,
        .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
        .body = "client_id=" + base::percent_encode(session.client_id) +
                "&client_secret=" + base::percent_encode(session.client_secret) +
                "&refresh_token=" + base::percent_encode(session.refresh_token) + "&grant_type=refresh_token"};
    auto response = TRY(client.send(request), [&](auto&& e) { return failed(e.text); });
    if (response.status == 400 || response.status == 401)
        return std::unexpected(
            base::AppError("AGY_QUOTA_SESSION_REJECTED", "Google rechazó la sesión de Antigravity: vuelve a conectarla"));
    if (response.status >= 400 && response.status <= 599)
        return std::unexpected(failed(base::http_status_text(response.status)));
    auto answer = base::parse_json_within_depth<json>(response.body, kMaxDepth);
    if (!answer) return std::unexpected(failed("la respuesta no es JSON"));
    const json& token = member(*answer, "access_token");
    if (!token.is_string() || token.get<std::string>().empty()) return std::unexpected(failed("respuesta sin token"));
    return token.get<std::string>();
}

using Parser = std::vector<UsageWindow> (*)(const json&);

std::vector<UsageWindow> quota_call(platform::HttpClient& client, const std::string& base, const char* method,
                                    const std::string& access_token, const AgyQuotaSession& session, Parser parse,
                                    std::atomic<bool>& denied) {
    json body = json::object();
    if (session.project_id) body["project"] = *session.project_id;
    platform::HttpRequest request{.method = "POST",
                                  .url = base + "/v1internal:" + method,
                                  .headers = {{"Authorization", "Bearer " + access_token},
                                              {"Content-Type", "application/json"}},
                                  .body = body.dump()};
    auto response = client.send(request);
    if (!response) return {};
    if (response->status == 401 || response->status == 403) {
        denied = true;
        return {};
    }
    if (response->status >= 400 && response->status <= 599) return {};
    auto answer = base::parse_json_within_depth<json>(response->body, kMaxDepth);
    if (!answer) return {};
    return parse(*answer);
}

// Both endpoints at once, the daily one's windows first.
std::vector<UsageWindow> phase(platform::HttpClient& client, const AgyQuotaEndpoints& endpoints, const char* method,
                               const std::string& access_token, const AgyQuotaSession& session, Parser parse,
                               std::atomic<bool>& denied) {
    auto production = std::async(std::launch::async, [&] {
        return quota_call(client, endpoints.production_base, method, access_token, session, parse, denied);
    });
    auto merged = quota_call(client, endpoints.daily_base, method, access_token, session, parse, denied);
    std::vector<UsageWindow> kept;
    for (auto& window : merged) fold_in(kept, std::move(window));
    for (auto& window : production.get()) fold_in(kept, std::move(window));
    return kept;
}

Result<AgyQuotaSession> read_session(const std::string& user_id) {
    const auto folder = TRY(acp::agy_acp_profile_dir(user_id));
    auto text = platform::read_small_file(folder / "antigravity-acp" / "acp_token.json", kTokenFileMaxBytes);
    if (!text) return std::unexpected(no_session());
    auto value = base::parse_json_within_depth<json>(*text, kMaxDepth);
    if (!value || !value->is_object()) return std::unexpected(no_session());
    auto required = [&](const char* key) -> std::optional<std::string> {
        auto found = text_of(member(*value, key));
        if (!found || found->empty()) return std::nullopt;
        return found;
    };
    auto client_id = required("client_id");
    auto client_secret = required("client_secret");
    auto refresh_token = required("refresh_token");
    if (!client_id || !client_secret || !refresh_token) return std::unexpected(no_session());
    return AgyQuotaSession{.client_id = std::move(*client_id),
                           .client_secret = std::move(*client_secret),
                           .refresh_token = std::move(*refresh_token),
                           .project_id = required("project_id")};
}

}  // namespace

std::optional<AgyQuotaOutcome> AgyQuotaCache::fresh(const std::string& user_id) const {
    const auto now = now_();
    return entries_.with_lock([&](const auto& entries) -> std::optional<AgyQuotaOutcome> {
        auto it = entries.find(user_id);
        if (it == entries.end()) return std::nullopt;
        // A clock reading before the store counts as no time at all.
        const auto elapsed = now < it->second.stored_at
                                 ? std::chrono::seconds(0)
                                 : std::chrono::duration_cast<std::chrono::seconds>(now - it->second.stored_at);
        const auto served = it->second.outcome ? kWindowsServed : kErrorServed;
        if (elapsed >= served) return std::nullopt;
        return it->second.outcome;
    });
}

void AgyQuotaCache::store(const std::string& user_id, AgyQuotaOutcome outcome) {
    const auto now = now_();
    entries_.with_lock([&](auto& entries) { entries.insert_or_assign(user_id, Entry{now, std::move(outcome)}); });
}

void AgyQuotaCache::forget(const std::string& user_id) {
    entries_.with_lock([&](auto& entries) { entries.erase(user_id); });
}

AgyQuotaOutcome fetch_agy_quota(const AgyQuotaEndpoints& endpoints, const AgyQuotaSession& session) {
    auto client = platform::make_http_client(endpoints.http);
    if (!client) return std::unexpected(failed("no se pudo crear el cliente HTTP"));
    const auto access_token = TRY(refresh_access_token(*client, endpoints, session));
    std::atomic<bool> denied = false;
    for (auto [method, parse] : {std::pair<const char*, Parser>{"retrieveUserQuotaSummary", parse_quota_summary},
                                 std::pair<const char*, Parser>{"fetchAvailableModels", parse_available_models}}) {
        auto windows = phase(*client, endpoints, method, access_token, session, parse, denied);
        if (!windows.empty()) {
            order_agy_windows(windows);
            return windows;
        }
    }
    if (denied)
        return std::unexpected(base::AppError("AGY_QUOTA_DENIED",
                                              "Google no entrega la cuota de Antigravity a esta aplicación con esta cuenta"));
    return std::unexpected(base::AppError("AGY_QUOTA_EMPTY", "Antigravity no devolvió datos de cuota"));
}

AgyQuotaOutcome read_agy_quota(AgyQuotaCache& cache, const AgyQuotaEndpoints& endpoints, const std::string& user_id) {
    if (auto cached = cache.fresh(user_id)) return std::move(*cached);
    auto session = read_session(user_id);
    AgyQuotaOutcome outcome =
        session ? fetch_agy_quota(endpoints, *session) : AgyQuotaOutcome(std::unexpected(std::move(session).error()));
    cache.store(user_id, outcome);
    return outcome;
}

std::vector<UsageWindow> parse_quota_summary(const json& answer) {
    std::vector<const json*> groups;
    const json& listed = member(answer, "groups");
    const bool use_groups = listed.is_array() && std::any_of(listed.begin(), listed.end(), [](const json& group) {
                                const json& buckets = member(group, "buckets");
                                return buckets.is_array() && !buckets.empty();
                            });
    if (use_groups) {
        for (const auto& group : listed) groups.push_back(&group);
    } else {
        groups.push_back(&answer);
    }
    std::vector<UsageWindow> windows;
    for (const json* group : groups) {
        const json& buckets = member(*group, "buckets");
        if (!buckets.is_array()) continue;
        for (const auto& bucket : buckets) {
            const json& disabled = member(bucket, "disabled");
            if (disabled.is_boolean() && disabled.get<bool>()) continue;
            auto id = text_of(member(bucket, "bucketId"));
            auto remaining = finite_number(member(bucket, "remainingFraction"));
            if (!id || !remaining) continue;
            std::string scope;
            if (starts_with(*id, "gemini-")) scope = kGemini;
            else if (starts_with(*id, "3p-")) scope = kThirdParty;
            else scope = text_of(member(*group, "displayName")).value_or(kGemini);
            std::optional<std::uint64_t> mins;
            const auto window = text_of(member(bucket, "window"));
            if (window == "5h") mins = 300;
            else if (window == "weekly") mins = 10080;
            windows.push_back(UsageWindow{.window_mins = mins,
                                          .id = std::move(*id),
                                          .scope = std::move(scope),
                                          .resets_at = text_of(member(bucket, "resetTime")),
                                          .used_percent = used_percent(*remaining)});
        }
    }
    return windows;
}

std::vector<UsageWindow> parse_available_models(const json& answer) {
    std::vector<UsageWindow> windows;
    const json& models = member(answer, "models");
    if (!models.is_object()) return windows;
    for (const auto& [key, model] : models.items()) {
        const auto provider = text_of(member(model, "modelProvider"));
        std::string family;
        const char* scope = kThirdParty;
        if (provider == "MODEL_PROVIDER_GOOGLE" || starts_with(key, "gemini-")) {
            family = "gemini";
            scope = kGemini;
        } else if (provider == "MODEL_PROVIDER_ANTHROPIC" || starts_with(key, "claude-")) {
            family = "claude";
        } else if (provider == "MODEL_PROVIDER_OPENAI" || starts_with(key, "gpt-")) {
            family = "gpt";
        } else {
            continue;
        }
        for (auto [info_key, suffix, mins] :
             {std::tuple<const char*, const char*, std::optional<std::uint64_t>>{"quotaInfo", "-quota", std::nullopt},
              std::tuple<const char*, const char*, std::optional<std::uint64_t>>{"weeklyQuotaInfo", "-weekly", 10080}}) {
            const json& info = member(model, info_key);
            auto remaining = finite_number(member(info, "remainingFraction"));
            if (!info.is_object() || !remaining) continue;
            fold_in(windows, UsageWindow{.window_mins = mins,
                                         .id = family + suffix,
                                         .scope = std::string(scope),
                                         .resets_at = text_of(member(info, "resetTime")),
                                         .used_percent = used_percent(*remaining)});
        }
    }
    return windows;
}

void order_agy_windows(std::vector<UsageWindow>& windows) {
    auto key = [](const UsageWindow& w) {
        return std::pair(w.scope == kGemini ? 0 : 1,
                         w.window_mins ? std::optional<std::uint64_t>(*w.window_mins) : std::nullopt);
    };
    std::stable_sort(windows.begin(), windows.end(),
                     [&](const UsageWindow& a, const UsageWindow& b) { return key(a) < key(b); });
}

}  // namespace savrun::usage
