// Antigravity's sign-in through its ACP server, for the account of one
// login: the server is installed when missing, started in the account's
// profile, and asked for a new session. A server not yet signed in prints
// a Google link and answers only once the user has signed in in the
// browser, so an answered session means the account is signed in. The
// link and the server's other lines reach the window as login events.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "acp/agy_acp.h"
#include "acp/server_pids.h"
#include "auth/auth.h"
#include "platform/http.h"

namespace savrun::acp {

// Where the server comes from and how long each answer may take.
struct AgyLoginSource {
    std::optional<AgyServerBuild> build = platform_agy_server_build();
    // Registers the started server so the shutdown stops it; without one
    // nothing starts.
    AcpServerPids* registry = nullptr;
    std::chrono::milliseconds initialize_limit{120'000};
    // The user signs in in the browser meanwhile.
    std::chrono::milliseconds session_limit{600'000};
    // The download's test seam.
    platform::HttpClientSettings transport{};
};

// The whole sign-in on the calling thread, its account's cancel flag in
// the context's registry while the server runs. Ends with finish_login.
void agy_acp_login(const AgyLoginSource& source, const auth::LoginContext& context);

}  // namespace savrun::acp
