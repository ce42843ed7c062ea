// Account ids and a signed-in account for tests.
#pragma once

#include <random>
#include <string>

#include "core/identity.h"

namespace savrun::testing {

// A fresh account id, so that tests never meet each other's state.
inline std::string random_account_id() {
    static std::mt19937_64 rng{std::random_device{}()};
    const char* hex = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 36; ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            id += '-';
        } else {
            id += hex[rng() % 16];
        }
    }
    return id;
}

// Signs a fresh account in for the life of the object; nobody is signed in
// afterwards.
class SignedInAccount {
public:
    SignedInAccount() {
        (void)core::set_current_account(random_account_id());
        identity_ = core::current_account().value();
    }
    ~SignedInAccount() { (void)core::set_current_account(std::nullopt); }
    SignedInAccount(const SignedInAccount&) = delete;
    SignedInAccount& operator=(const SignedInAccount&) = delete;

    const core::Identity& identity() const { return identity_; }

private:
    core::Identity identity_;
};

}  // namespace savrun::testing
