/*
 * Decides which variable and server names an MCP server may use, by comparing them with fixed
 * tables of names and prefixes. The checks build on one another: a secret's name is tested as a
 * variable name, and that ends in the reserved-name test. They keep no state.
 */
#include "core/env_names.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/text.h"
#include "core/keyring_entry.h"

namespace savrun::core {

namespace {

constexpr std::array<std::string_view, 13> kProviderKeys = {
    "ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "OPENAI_API_KEY",   "CODEX_API_KEY", "GEMINI_API_KEY",
    "GOOGLE_API_KEY",    "GOOGLE_GENAI_USE_VERTEXAI", "MISTRAL_API_KEY", "MOONSHOT_API_KEY", "KIMI_API_KEY",
    "XAI_API_KEY",       "GROK_API_KEY",      "META_API_KEY"};

// Compared as whole names: "PATH" is reserved, while "PATH_EXTRA" is not.
constexpr std::array<std::string_view, 30> kSystemNames = {
    "HOME",         "USERPROFILE",   "APPDATA",       "LOCALAPPDATA",    "HOMEDRIVE",   "HOMEPATH",
    "PATH",         "PATHEXT",       "COMSPEC",       "SYSTEMROOT",      "SYSTEMDRIVE", "WINDIR",
    "PROGRAMDATA",  "ALLUSERSPROFILE", "PSMODULEPATH", "TEMP",           "TMP",         "XDG_CONFIG_HOME",
    "XDG_DATA_HOME", "XDG_CACHE_HOME", "NODE_OPTIONS", "NODE_PATH",       "PYTHONPATH",  "PYTHONHOME",
    "RUSTC_WRAPPER", "BASH_ENV",      "ENV",           "LD_PRELOAD",      "LD_LIBRARY_PATH", "OAUTH_STATE"};

// The last one is the prefix under which the web view reads its own settings.
constexpr std::array<std::string_view, 16> kReservedPrefixes = {
    "ANTHROPIC_", "CLAUDE_", "CODEX_", "OPENAI_", "GEMINI_",   "GOOGLE_",   "AGY_",     "KIMI_",
    "MOONSHOT_",  "GROK_",   "XAI_",   "SAVRUN_", "SUPABASE_", "DYLD_",     "WEBVIEW2_", "WEBKIT_"};

bool is_ascii_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "NAME__P3": how the credential store names a part of a long value stored
// under NAME.
bool names_a_stored_part(std::string_view upper) {
    // For "TOKEN__P12" the last non-digit is the "P" at index 7, and the text up to it ends in
    // "__P", so it matches. "TOKEN__P" has no digits after it and does not; nor does a name of
    // digits alone.
    const auto digits = upper.find_last_not_of("0123456789");
    if (digits == std::string_view::npos || digits + 1 == upper.size()) return false;
    return upper.substr(0, digits + 1).ends_with("__P");
}

}  // namespace

bool is_reserved_env_name(std::string_view name) {
    const auto upper = base::ascii_upper(name);
    const std::string_view u = upper;
    // The prefixes below already cover most of this table, but not MISTRAL_API_KEY and
    // META_API_KEY, which are caught only here.
    if (std::find(kProviderKeys.begin(), kProviderKeys.end(), u) != kProviderKeys.end()) return true;
    if (std::find(kSystemNames.begin(), kSystemNames.end(), u) != kSystemNames.end()) return true;
    if (u == "AUTHORIZATION" || names_a_stored_part(u)) return true;
    return std::any_of(kReservedPrefixes.begin(), kReservedPrefixes.end(),
                       [&](std::string_view prefix) { return u.starts_with(prefix); });
}

bool is_valid_env_name(std::string_view name) {
    if (name.empty() || name.size() > 80) return false;
    if (!std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_alnum(c) || c == '_'; })) return false;
    // Relies on the empty name having been refused above, as front() needs a character.
    if (name.front() >= '0' && name.front() <= '9') return false;
    return !is_reserved_env_name(name);
}

bool is_valid_mcp_server_name(std::string_view name) {
    if (name.empty() || name.size() > 40) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_alnum(c) || c == '-' || c == '_'; });
}

// The reserved name has a valid form, so is_valid_mcp_server_name accepts it and a caller needs
// both checks.
bool is_reserved_mcp_server_name(std::string_view name) {
    return base::ascii_iequals(name, kAgentSecretsNamespace);
}

bool is_valid_mcp_secret_name(std::string_view name) {
    // Only this exact spelling passes; "authorization" or "AUTHORIZATION" falls through to the
    // variable rule, which refuses it as reserved.
    return name == "Authorization" || is_valid_env_name(name);
}

std::span<const std::string_view> provider_key_names() { return kProviderKeys; }

}  // namespace savrun::core
