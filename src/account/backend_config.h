// The backend actually used by this process: its base URL and publishable
// key.
#pragma once

#include <string>
#include <string_view>

#include "account/active_backend.h"
#include "base/error.h"

namespace savrun::account {

struct BackendConfig {
    std::string base_url;  // never ends with "/"
    std::string publishable_key;
};

// The failure of every backend call made while the configuration is unusable.
inline constexpr std::string_view kBackendNotConfiguredText =
    "Supabase no está configurado (falta la llave publicable)";

// The hosted backend's configuration built into the program: a small JSON
// document {"url", "publishableKey"} and where it comes from, for messages.
struct BuiltInHostedConfig {
    std::string document;
    std::string source;
};
BuiltInHostedConfig built_in_hosted_config();

// The local backend's address and key when it is in force, otherwise the
// hosted configuration read from `hosted`. Failures are plain texts.
Result<BackendConfig> resolve_backend_config(const ActiveBackend& active, const BuiltInHostedConfig& hosted);

// The process-wide configuration, resolved once at first use from the
// backend in force and the build's hosted backend; it never changes after.
const Result<BackendConfig>& backend_config();

}  // namespace savrun::account
