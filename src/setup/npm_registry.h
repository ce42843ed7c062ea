// The registry npm itself would ask for a package, found the way npm finds
// its settings: the environment (npm_config_registry in either case), then
// the user's .npmrc (NPM_CONFIG_USERCONFIG, else ".npmrc" in the home
// folder), with a scope's own "@scope:registry" first for a scoped package;
// else the public registry.
#pragma once

#include <string>
#include <string_view>

namespace savrun::setup {

inline constexpr std::string_view kPublicNpmRegistry = "https://registry.npmjs.org/";

// The registry's address as the user wrote it (an "http" or "https" URL);
// the public one when nothing names another or what is named is no such URL.
std::string npm_registry_for(std::string_view package);

// The value of `key` in an .npmrc text (npm's ini format: "key = value",
// ";" and "#" comments, quotes around the value, "${NAME}" replaced by the
// environment's value); empty when the key is not there. The last one wins.
std::string npmrc_value(std::string_view text, std::string_view key);

}  // namespace savrun::setup
