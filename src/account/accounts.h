// The account subsystem's state for the life of the process: one object,
// made and registered by the shell at start-up and handed to every account
// command. Nothing of the subsystem keeps state anywhere else, except the
// values fixed at first use for the whole process (the backend in force,
// its configuration and this machine's device record).
#pragma once

#include <memory>

#include "account/active_session.h"
#include "account/oauth_sign_in.h"
#include "account/pending_signups.h"
#include "account/session_install.h"
#include "account/session_slots.h"
#include "account/sign_in_attempts.h"
#include "platform/http.h"
#include "platform/keyring.h"
#include "usage/usage.h"

namespace savrun::account {

class Accounts {
public:
    struct Options {
        // The credential store of the sessions; none: the process's store.
        std::shared_ptr<platform::Keyring> session_keyring;
        // The client of every backend call (30 s per request by default).
        platform::HttpClientSettings http;
        // Hands the sign-in address to the browser; none: the desktop's.
        UrlOpener opener;
        // The Antigravity quota outcomes that forgetting an account drops;
        // none: a cache of its own.
        std::shared_ptr<usage::AgyQuotaCache> agy_quota_cache;
    };

    Accounts() : Accounts(Options{}) {}
    explicit Accounts(Options options)
        : slots(std::move(options.session_keyring)),
          oauth(std::move(options.opener)),
          http(platform::make_http_client(options.http)),
          agy_quota_cache(options.agy_quota_cache ? std::move(options.agy_quota_cache)
                                                  : std::make_shared<usage::AgyQuotaCache>()) {}
    Accounts(const Accounts&) = delete;
    Accounts& operator=(const Accounts&) = delete;

    // Lock order inside: the active session's lock, then the parked
    // sessions' mutex; the pending sign-ups' mutex is never held with
    // another.
    SessionSlots slots;
    ActiveSessionCell active_session;
    ParkedStore parked;
    PendingSignUps pending_signups;
    SignInAttempts sign_ins;
    OAuthFlow oauth;
    std::shared_ptr<platform::HttpClient> http;
    std::shared_ptr<usage::AgyQuotaCache> agy_quota_cache;
};

}  // namespace savrun::account
