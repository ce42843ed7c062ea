// The private-result rows' way to the backend: the account's REST executor.
#pragma once

#include "account/account.h"
#include "workspace/artifacts.h"

namespace savrun::shell {

// Each request goes to backend_rest_call as the account it names; its
// failures are answered unchanged.
workspace::ArtifactBackend artifact_backend(account::Accounts& accounts);

}  // namespace savrun::shell
