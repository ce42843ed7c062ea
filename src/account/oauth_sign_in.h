// Sign-in through an outside identity provider (Google or GitHub) by way of
// the backend's own OAuth support: the backend's authorize page opens in the
// browser, the provider sends the browser back to a short-lived listener on
// 127.0.0.1, and the one-time code that arrives there is exchanged for a
// session with PKCE.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "account/account_user.h"
#include "base/error.h"
#include "platform/loopback_listener.h"

namespace savrun::account {

class Accounts;

// Tried in this order; the browser is sent back to the first that binds.
inline constexpr std::array<std::uint16_t, 3> kOAuthPorts{41217, 41218, 41219};
inline constexpr std::string_view kOAuthCallbackPath = "/auth/callback";
inline constexpr std::chrono::seconds kOAuthListenerLife{300};

// Hands an address to the system browser.
using UrlOpener = std::function<Result<void>(const std::string& url)>;

// The browser sign-in's own state: whether a redirect listener runs, and
// how addresses reach the browser.
class OAuthFlow {
public:
    // `opener`: none for the desktop's opener.
    explicit OAuthFlow(UrlOpener opener = {});

    // Test seam: tests install an opener that follows the address
    // themselves; none restores the desktop's.
    void set_opener(UrlOpener opener);
    Result<void> open_in_browser(const std::string& url);

    // True while a redirect listener runs.
    bool listening() const { return listening_.load(); }
    void set_listening(bool listening) { listening_.store(listening); }

private:
    std::atomic<bool> listening_{false};
    std::mutex mutex_;  // guards opener_
    UrlOpener opener_;
};

// The whole flow for "google" or "github"; plain Spanish failure texts of
// its own ("Cancelado" when cancelled), or those of the sign-in completion.
Result<AccountUser> oauth_sign_in(Accounts& accounts, std::string_view provider);

// Makes any sign-in that has not installed its session yet stale and stops a
// waiting listener within one poll interval. Never fails, waits for nothing.
void cancel_oauth_sign_in(Accounts& accounts);

// Waits on the listener for the redirect to the callback path and answers
// its code, or the failure the redirect carried. Other paths get 404 and the
// wait goes on. Ends with "Cancelado" once the cancel flag is raised, and
// after `life` without a redirect. Owns and closes the listener; clears the
// listening flag when it ends.
Result<std::string> receive_oauth_redirect(Accounts& accounts, platform::LoopbackListener listener,
                                           std::chrono::milliseconds life = kOAuthListenerLife);

// The page the browser is shown after the redirect.
std::string oauth_result_page(bool success);

}  // namespace savrun::account
