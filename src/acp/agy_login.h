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

// Printed by the server before its sign-in link.
inline constexpr std::string_view kAgyLoginMarker = "Open the following link to authenticate the ACP server:";
// What a link must begin with: Google's account sign-in pages.
inline constexpr std::string_view kAgyLoginLinkPrefix = "https://accounts.google.com/";
inline constexpr std::string_view kAgyLoginStartText = "Inicia sesión con Google en tu navegador…";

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

// What becomes of a server line that is no protocol message.
struct AgyLoginLineHandler {
    std::function<void(std::string_view)> on_link;
    std::function<void(std::string_view)> on_output;
};

// A line with the marker gives its link (trimmed, when it is one of
// Google's) and nothing else; any other line is output.
void route_agy_login_line(const AgyLoginLineHandler& handler, std::string_view line);

// The whole sign-in on the calling thread, its account's cancel flag in
// the context's registry while the server runs. Ends with finish_login.
void agy_acp_login(const AgyLoginSource& source, const auth::LoginContext& context);

}  // namespace savrun::acp
