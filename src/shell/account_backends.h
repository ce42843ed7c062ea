// The ways of the private results and of the organizations' skills to the
// backend: the account's REST executor. The shell registers them for the
// rows of their subsystems, which know nothing of the account.
#pragma once

#include "account/account.h"
#include "skills/org_commands.h"
#include "workspace/artifacts.h"

namespace savrun::shell {

// Each request goes to backend_rest_call as the account it names; its
// failures are answered unchanged.
workspace::ArtifactBackend artifact_backend(account::Accounts& accounts);

// Each request goes to rest_exchange as the account it names; a failure and
// a status outside 2xx are answered as that call's error. Each answer is
// handed over as it came, so that the skills side reads it within its own
// bounds.
skills::OrgBackend org_skill_backend(account::Accounts& accounts);

}  // namespace savrun::shell
