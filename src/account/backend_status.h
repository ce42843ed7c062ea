// The backend in force and the one saved for the next start, as the backend
// chooser sees them, and the connection test of a local backend.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "account/active_backend.h"
#include "account/backend_selection.h"
#include "base/error.h"

namespace savrun::account {

struct BackendStatus {
    BackendMode active = BackendMode::cloud;
    std::optional<std::string> active_host;  // host and port of the local backend in force
    BackendMode saved = BackendMode::cloud;  // a missing or unusable "backend.json" counts as cloud
    std::optional<std::string> saved_url;
    bool has_key = false;
    bool restart_needed = false;
    std::optional<std::string> problem;  // why "backend.json" was ignored at start
    // Whether this build has a hosted backend at all (its address and key are build settings).
    bool hosted_configured = false;

    friend bool operator==(const BackendStatus&, const BackendStatus&) = default;
};

// The status for the backend in force and the "backend.json" of a data folder.
BackendStatus backend_status_of(const ActiveBackend& active, const std::optional<std::filesystem::path>& data_dir);
// The same for this process, with whether its build has a hosted backend.
BackendStatus read_backend_status();

// {"active", "activeHost", "saved", "savedUrl", "hasKey", "restartNeeded",
// "problem", "defaultUrl", "hostedConfigured"} in this order.
nlohmann::ordered_json serialize_backend_status(const BackendStatus& status);

// Whether a local address and publishable key reach a backend of the
// Supabase kind with this application's schema: the success message, or a
// BACKEND_TEST_* error text (param "host") or the address and key checks'
// errors. Uses a client of its own with a 6-second limit per request.
Result<std::string> test_backend_connection(std::string_view url, std::string_view publishable_key);

}  // namespace savrun::account
