// The signed-in account as the account commands answer it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "account/session.h"

namespace savrun::account {

struct AccountUser {
    std::string id;
    std::string email;
    std::string name;

    friend bool operator==(const AccountUser&, const AccountUser&) = default;
};

inline AccountUser account_user_of(const Session& session) {
    return {session.user_id, session.email, session.name};
}

// {"id", "email", "name"} in this order.
inline nlohmann::ordered_json account_user_json(const AccountUser& user) {
    nlohmann::ordered_json out;
    out["id"] = user.id;
    out["email"] = user.email;
    out["name"] = user.name;
    return out;
}

}  // namespace savrun::account
