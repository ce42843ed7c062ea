#include "setup/latest_versions.h"

#include "setup/commands.h"
#include "setup/latest_versions_internal.h"

#include <algorithm>
#include <charconv>

#include "base/json_limits.h"
#include "base/text.h"
#include "core/provider_spec.h"
#include "setup/install_cli.h"
#include "setup/install_cli_internal.h"
#include "setup/npm_registry.h"

namespace savrun::setup {

namespace {

using core::AgentKind;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Small JSON answers; nothing deeper is ever needed of them.
constexpr std::size_t kReleaseJsonDepth = 64;

std::string npm_path(std::string_view package) {
    std::string path = "/";
    for (char c : package) {
        if (c == '/') path += "%2F";
        else path += c;
    }
    return path + "/latest";
}

bool valid_version(std::string_view text) {
    if (text.empty() || text.size() > 20) return false;
    std::size_t parts = 0;
    while (true) {
        const auto dot = text.find('.');
        const auto part = text.substr(0, dot);
        if (part.empty() || part.size() > 8 || !std::all_of(part.begin(), part.end(), [](char c) {
                return c >= '0' && c <= '9';
            }))
            return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return parts >= 2 && parts <= 4;
}

std::optional<std::uint64_t> content_length(const platform::HttpStreamHead& head) {
    for (const auto& header : head.headers) {
        if (header.name != "content-length") continue;
        std::uint64_t value = 0;
        const auto* end = header.value.data() + header.value.size();
        if (auto [at, ec] = std::from_chars(header.value.data(), end, value); ec == std::errc() && at == end)
            return value;
    }
    return std::nullopt;
}

// The body of a 2xx answer within the size limit, or none; the whole
// exchange is bounded by the client's time limit.
std::optional<std::string> fetch_body(platform::HttpClient& client, const std::string& url) {
    const platform::HttpRequest request{
        "GET", url, {{"accept", "application/json"}, {"user-agent", "Savrun"}}, std::nullopt};
    platform::HttpStreamSettings settings;
    settings.connect_timeout = kVersionRequestLimit;
    settings.total_timeout = kVersionRequestLimit;
    auto opened = client.open_stream(request, settings);
    if (!opened) return std::nullopt;
    auto& stream = **opened;
    const auto deadline = Clock::now() + kVersionRequestLimit;
    std::string body;
    bool head_judged = false;
    while (!stream.finished()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero()) return std::nullopt;
        auto piece = stream.next(left);
        if (!piece) return std::nullopt;
        if (!head_judged && stream.head()) {
            head_judged = true;
            const auto& head = *stream.head();
            if (head.status < 200 || head.status > 299) return std::nullopt;
            if (auto announced = content_length(head); announced && *announced > kVersionBodyLimit)
                return std::nullopt;
        }
        body += *piece;
        if (body.size() > kVersionBodyLimit) return std::nullopt;
    }
    if (!stream.head()) return std::nullopt;
    const auto status = stream.head()->status;
    if (status < 200 || status > 299) return std::nullopt;
    return body;
}

Json entry(AgentKind agent, const std::optional<std::string>& version) {
    Json out = Json::object();
    out["agent"] = std::string(core::agent_name(agent));
    out["version"] = version ? Json(*version) : Json(nullptr);
    return out;
}

}  // namespace

std::optional<ReleaseSource> release_source(AgentKind agent) {
    using Kind = ReleaseSource::Kind;
    if (auto package = cli_npm_package(agent)) return ReleaseSource{Kind::Npm, std::string(*package)};
    if (const auto* spec = core::provider_spec(agent); spec && spec->npm_package())
        return ReleaseSource{Kind::Npm, std::string(spec->npm_package()->package)};
    switch (agent) {
        case AgentKind::Ollama: return ReleaseSource{Kind::GithubRelease, "ollama/ollama"};
        case AgentKind::Vibe: return ReleaseSource{Kind::GithubRelease, "mistralai/mistral-vibe"};
        case AgentKind::Opencode: return ReleaseSource{Kind::GithubRelease, "anomalyco/opencode"};
        case AgentKind::Muse: return ReleaseSource{Kind::MuseChannel, {}};
        default: return std::nullopt;
    }
}

std::string release_url(const ReleaseSource& source) {
    switch (source.kind) {
        case ReleaseSource::Kind::Npm: {
            // The registry npm itself would ask: a mirror the user named is
            // where update_cli installs from, so it is where news is.
            auto registry = npm_registry_for(source.name);
            while (registry.ends_with('/')) registry.pop_back();
            return registry + npm_path(source.name);
        }
        case ReleaseSource::Kind::GithubRelease:
            return "https://" + std::string(kGithubApiHost) + "/repos/" + source.name + "/releases/latest";
        case ReleaseSource::Kind::MuseChannel:
            return "https://" + std::string(kMuseReleaseHost) + "/muse-code/channels/muse-stable";
    }
    return {};
}

std::optional<std::string> version_from_release(ReleaseSource::Kind kind, std::string_view body) {
    const auto parsed = base::parse_json_bounded(body, kReleaseJsonDepth);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& doc = *parsed;
    std::string candidate;
    if (kind == ReleaseSource::Kind::GithubRelease) {
        if (auto pre = doc.find("prerelease"); pre != doc.end() && pre->is_boolean() && pre->get<bool>())
            return std::nullopt;
        auto tag = doc.find("tag_name");
        if (tag == doc.end() || !tag->is_string()) return std::nullopt;
        candidate = tag->get<std::string>();
        candidate.erase(0, candidate.find_first_not_of('v'));
    } else {
        auto version = doc.find("version");
        if (version == doc.end() || !version->is_string()) return std::nullopt;
        candidate = version->get<std::string>();
        // The channel adds its build after a "-": only the release counts.
        if (kind == ReleaseSource::Kind::MuseChannel) candidate = candidate.substr(0, candidate.find('-'));
    }
    const auto trimmed = base::trim_unicode_whitespace(candidate);
    if (!valid_version(trimmed)) return std::nullopt;
    return std::string(trimmed);
}

Result<Json> LatestVersions::answer(bool fresh) {
    if (!fresh) {
        auto kept = cache_.with_lock([](const Cache& cache) -> std::optional<Json> {
            if (cache.list && Clock::now() < cache.until) return cache.list;
            return std::nullopt;
        });
        if (kept) return std::move(*kept);
    }
    auto settings = transport_;
    settings.timeout = kVersionRequestLimit;
    auto client = platform::make_http_client(settings);
    if (!client) return std::unexpected(base::AppError::plain("No se pudo preparar el cliente HTTP"));

    Json list = Json::array();
    bool any = false;
    // One request after the other: a refresh is rare and never urgent.
    for (auto agent : core::kAllAgents) {
        std::optional<std::string> version;
        if (const auto source = release_source(agent)) {
            if (const auto body = fetch_body(*client, release_url(*source)))
                version = version_from_release(source->kind, *body);
        }
        any = any || version.has_value();
        list.push_back(entry(agent, version));
    }
    const auto until = Clock::now() + (any ? kVersionsKeptFor : kNoVersionsKeptFor);
    cache_.with_lock([&](Cache& cache) {
        cache.list = list;
        cache.until = until;
    });
    return list;
}

Result<Json> latest_agent_versions(LatestVersions& versions, std::optional<bool> fresh) {
    return versions.answer(fresh.value_or(false));
}

}  // namespace savrun::setup
