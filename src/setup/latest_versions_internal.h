// The parts of setup/latest_versions.h that only the setup code and its tests
// use.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "setup/latest_versions.h"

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

// None for the agents without a published version (Antigravity and the
// candidates).
std::optional<ReleaseSource> release_source(core::AgentKind agent);

// "https://<host><path>" of the source's request; for an npm package the
// registry npm itself would ask (npm_registry_for), public or the user's.
std::string release_url(const ReleaseSource& source);

// The version a source's answer names: the body parsed as a JSON object,
// its member read per kind, then checked (1 to 20 characters, 2 to 4
// dot-separated parts of 1 to 8 ASCII digits). None for anything else.
std::optional<std::string> version_from_release(ReleaseSource::Kind kind, std::string_view body);

}  // namespace savrun::setup
