// The newest published version of each agent's program, asked of public
// release sources over HTTPS (the npm registry, GitHub's releases interface,
// Muse Code's release channel) and kept for an hour. Needs no account and
// touches nothing on disk.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/guarded.h"
#include "core/agent_kind.h"
#include "platform/http.h"

namespace savrun::setup {

// Fixed hosts: tests reach their stand-ins through the HTTP client's
// connection seam, never through a variable the user's environment could set.
inline constexpr std::string_view kNpmRegistryHost = "registry.npmjs.org";
inline constexpr std::string_view kGithubApiHost = "api.github.com";
inline constexpr std::string_view kMuseReleaseHost = "releases.musecode.dev";

inline constexpr std::chrono::milliseconds kVersionRequestLimit{4'000};
inline constexpr std::size_t kVersionBodyLimit = 2 * 1024 * 1024;
inline constexpr std::chrono::seconds kVersionsKeptFor{3600};
inline constexpr std::chrono::seconds kNoVersionsKeptFor{60};

// Where an agent's latest version is published.
struct ReleaseSource {
    enum class Kind { Npm, GithubRelease, MuseChannel };
    Kind kind;
    std::string name;  // the npm package or the GitHub "owner/repo"; empty for the channel
};

// The process's cache of the last answer, registered by the shell.
class LatestVersions {
public:
    explicit LatestVersions(platform::HttpClientSettings transport = {}) : transport_(std::move(transport)) {}

    // The eleven {agent, version} entries in agent order: from the cache
    // while it is valid and `fresh` is false, else asked of the sources one
    // after the other and cached (an hour, or a minute when all are null).
    Result<nlohmann::ordered_json> answer(bool fresh);

private:
    struct Cache {
        std::optional<nlohmann::ordered_json> list;
        std::chrono::steady_clock::time_point until{};
    };
    platform::HttpClientSettings transport_;
    base::Guarded<Cache> cache_;
};

// The command; an absent `fresh` counts as false.
Result<nlohmann::ordered_json> latest_agent_versions(LatestVersions& versions, std::optional<bool> fresh);

}  // namespace savrun::setup
