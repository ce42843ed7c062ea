// The steps of the npx check (setup/npx_package.h) that only the setup code
// and its tests use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "setup/npx_package.h"

namespace savrun::setup {

// npm's cache folder as npm finds it: NPM_CONFIG_CACHE (or its lower-case
// spelling), else ".npm" in the home folder.
std::optional<std::filesystem::path> npm_cache_dir();

// The version in a package.json text, when it is one JSON object with a
// string "version".
std::optional<std::string> package_json_version(std::string_view text);

// True when a folder under "<cache>/_npx" holds the package at exactly that
// version (node_modules/<package>/package.json).
bool npx_cache_holds(const std::filesystem::path& cache, std::string_view package, std::string_view version);

// npm's own "Sin conexión con el registro de npm (<code>)" when the registry
// npm uses for `package` cannot be reached, asked without retries (npm
// retries for about 71 s before it says so); nothing when it answers or npm
// says anything else.
Result<void> npm_registry_reachable(std::string_view package, const core::Identity& identity);

}  // namespace savrun::setup
