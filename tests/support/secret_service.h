// Access to the Secret Service for tests. tests/run-native.sh starts a
// private one (gnome-keyring in its own D-Bus session, temporary HOME); a
// test run elsewhere without one skips the keyring tests, except in CI.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/keyring.h"
#include "support/accounts.h"

namespace savrun::testing {

// Why the Secret Service tests cannot run here, or none when they can (or
// must: in CI an unreachable service is a failure, not a skip).
inline std::optional<std::string> secret_service_unavailable() {
    static const std::optional<std::string> reason = [] () -> std::optional<std::string> {
        auto store = platform::make_secret_service_keyring();
        auto probe = store->search({{"service", "savrun-prueba-sondeo"}});
        if (probe || probe.error().kind != platform::KeyringFailure::Unreachable) return std::nullopt;
        if (std::getenv("CI")) return std::nullopt;
        return "No Secret Service reachable (" + probe.error().description +
               "); run the tests through tests/run-native.sh, which starts one";
    }();
    return reason;
}

#define SAVRUN_REQUIRE_SECRET_SERVICE()                                      \
    do {                                                                     \
        if (auto why = ::savrun::testing::secret_service_unavailable())      \
            GTEST_SKIP() << *why;                                            \
    } while (0)

// Removes every item of the account, whatever service holds it.
inline void remove_account_items(const std::string& account) {
    auto store = platform::make_secret_service_keyring();
    if (auto all = store->search({{"account", account}}))
        for (const auto& a : *all) (void)store->remove(platform::KeyringItem{a.at("service"), a.at("username"), {}});
}

}  // namespace savrun::testing
