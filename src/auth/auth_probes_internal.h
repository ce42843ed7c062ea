// The steps of the sign-in probes (auth/auth_probes.h) that only the auth
// code and its tests use.
#pragma once

#include <string>
#include <vector>

#include "auth/auth_probes.h"

namespace savrun::auth {

// Runs the agent's program with `args` in the temporary folder: for
// Antigravity only while this account may use it; AUTH_CLI_NOT_INSTALLED
// when the program is missing.
Result<core::CliOutput> query_cli_auth_status(const AuthProbeTools& tools, core::AgentKind agent,
                                              const std::vector<std::string>& args, const core::Identity& identity);

}  // namespace savrun::auth
