// npx's cache as it is after a first run of the npm adapter agents: each
// pinned package at its version, as npm 11 lays it out
// (<cache>/_npx/<folder>/node_modules/<package>/package.json).
#pragma once

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/provider_spec.h"

namespace savrun::testing {

inline void fill_npx_cache(const std::filesystem::path& cache) {
    for (auto kind : {core::AgentKind::Qwen, core::AgentKind::Deepagents}) {
        const auto* launch = core::provider_spec(kind)->npm_package();
        const auto dir = cache / "_npx" / std::string(core::agent_name(kind)) / "node_modules" / std::string(launch->package);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "package.json") << nlohmann::json{{"name", launch->package}, {"version", launch->version}}.dump();
    }
}

}  // namespace savrun::testing
