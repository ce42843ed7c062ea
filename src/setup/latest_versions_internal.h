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

// None for the agents without a published version (Antigravity and the
// candidates).
std::optional<ReleaseSource> release_source(core::AgentKind agent);

// "https://<host><path>" of the source's request.
std::string release_url(const ReleaseSource& source);

// The version a source's answer names: the body parsed as a JSON object,
// its member read per kind, then checked (1 to 20 characters, 2 to 4
// dot-separated parts of 1 to 8 ASCII digits). None for anything else.
std::optional<std::string> version_from_release(ReleaseSource::Kind kind, std::string_view body);

}  // namespace savrun::setup
