// The organization skill rows' way to the backend: the account's REST
// executor, each answer handed over as it came so that the skills side
// reads it within its own bounds.
#pragma once

#include "account/account.h"
#include "skills/org_commands.h"

namespace savrun::shell {

// Each request goes to rest_exchange as the account it names; a failure and
// a status outside 2xx are answered as that call's error.
skills::OrgBackend org_skill_backend(account::Accounts& accounts);

}  // namespace savrun::shell
