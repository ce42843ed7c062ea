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

}  // namespace savrun::setup
