#include "setup/npm_registry.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/text.h"
#include "platform/paths.h"
#include "platform/small_file.h"

namespace savrun::setup {

namespace {

constexpr std::size_t kNpmrcBytes = 256 * 1024;

std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

// "${NAME}" becomes the environment's value (npm's own expansion of .npmrc
// values); an unset name becomes nothing.
std::string expand_env(std::string_view value) {
    std::string out;
    for (std::size_t at = 0; at < value.size();) {
        const auto open = value.find("${", at);
        const auto close = open == std::string_view::npos ? std::string_view::npos : value.find('}', open);
        if (close == std::string_view::npos) {
            out.append(value.substr(at));
            break;
        }
        out.append(value.substr(at, open - at));
        const std::string name(value.substr(open + 2, close - open - 2));
        if (auto found = env_text(name.c_str())) out += *found;
        at = close + 1;
    }
    return out;
}

bool is_registry_url(std::string_view url) {
    return (url.starts_with("https://") || url.starts_with("http://")) && url.size() <= 400 &&
           url.find_first_of(" \t\r\n\"'<>\\`") == std::string_view::npos;
}

std::string user_npmrc_text() {
    std::optional<std::filesystem::path> file;
    for (const char* name : {"NPM_CONFIG_USERCONFIG", "npm_config_userconfig"})
        if (auto value = env_text(name)) {
            file = *value;
            break;
        }
    if (!file)
        if (auto home = platform::home_dir()) file = *home / ".npmrc";
    if (!file) return {};
    auto text = platform::read_small_file(*file, kNpmrcBytes, {.follow_link = true});
    return text ? *text : std::string();
}

}  // namespace

std::string npmrc_value(std::string_view text, std::string_view key) {
    std::string found;
    while (!text.empty()) {
        const auto end = text.find('\n');
        auto line = base::trim_unicode_whitespace(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || base::trim_unicode_whitespace(line.substr(0, eq)) != key) continue;
        auto value = base::trim_unicode_whitespace(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        found = expand_env(value);
    }
    return found;
}

std::string npm_registry_for(std::string_view package) {
    for (const char* name : {"npm_config_registry", "NPM_CONFIG_REGISTRY"})
        if (auto value = env_text(name); value && is_registry_url(*value)) return *value;
    const auto npmrc = user_npmrc_text();
    if (package.starts_with('@')) {
        const auto scope = package.substr(0, package.find('/'));
        if (auto value = npmrc_value(npmrc, std::string(scope) + ":registry"); is_registry_url(value)) return value;
    }
    if (auto value = npmrc_value(npmrc, "registry"); is_registry_url(value)) return value;
    return std::string(kPublicNpmRegistry);
}

}  // namespace savrun::setup
