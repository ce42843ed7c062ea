// The local project's folder "supabase-local" in the data folder: the keys
// made once on this computer ("keys.json"), and, rewritten at every set-up,
// the vendor tool's "supabase/config.toml" and the sign-in code e-mail
// "supabase/templates/codigo.html". The folders are 0700 and the files
// 0600: the keys sign the project's service tokens.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace savrun::local_supabase {

// The vendor's published prefixes of its publishable and secret keys.
inline constexpr std::string_view kPublishableKeyPrefix = "sb_publishable_";
inline constexpr std::string_view kSecretKeyPrefix = "sb_secret_";

// The project name under Docker and the port the local API answers on.
inline constexpr std::string_view kLocalProjectId = "savrun-local";

// The configuration file the rendering starts from, compiled in.
extern const std::string_view kLocalConfigTemplate;

// The sign-in code e-mail, exactly as written (218 bytes, CR LF).
extern const std::string_view kSignInCodeTemplate;

struct LocalKeys {
    std::string jwt;          // 64 lower-case hex digits
    std::string publishable;  // the publishable prefix and 31 URL-safe Base64 characters
    std::string secret;       // the secret prefix and 31 such characters
};

// "supabase-local" in the data folder itself (never its scoped "local"
// sub-folder); none without a data folder. Nothing is created.
std::optional<std::filesystem::path> local_project_dir();

// LOCAL_SB_DATA_DIR_MISSING "No hay carpeta de datos": the set-up's failure
// when there is no project folder to prepare.
base::AppError data_dir_missing_error();

// The prefix followed by 31 characters of 24 random bytes in URL-safe Base64.
std::string random_key_token(std::string_view prefix);

// The keys of a "keys.json" text when it holds three that pass their rules;
// none otherwise (then all three are made anew).
std::optional<LocalKeys> read_local_keys(std::string_view text);

// The configuration for these keys: the project id, the ports moved from
// 5632x to 5532x, Studio and the mail catcher off, the keys right after
// "[auth]"; LF line ends.
std::string render_local_config(const LocalKeys& keys, std::string_view config_template = kLocalConfigTemplate);

// Writes the configuration atomically (0600); LOCAL_SB_CONFIG_SAVE_FAILED.
Result<void> save_local_config(const std::filesystem::path& file, std::string_view text);

// Prepares the project folder; whether the keys were made anew (the running
// containers then carry old ones).
Result<bool> prepare_local_project(const std::filesystem::path& project_dir);

}  // namespace savrun::local_supabase
