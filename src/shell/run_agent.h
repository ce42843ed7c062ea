// `run_agent`: the page's one command that runs an agent on a project.
#pragma once

#include <memory>

#include "account/account.h"
#include "agents/run_preparation.h"
#include "shell/command_table.h"
#include "shell/events.h"

namespace savrun::shell {

// The account's backend as runs reach it: the session refresh and the REST
// executor of the shared account state (kept alive by the services).
agents::RunServices backend_run_services(std::shared_ptr<account::Accounts> accounts);

// Reads the request (refusing a key given twice when the call's text is at
// hand), runs it with its events going to every page, and answers the run
// result or the error text. Without the shared runs, routes, accounts or event hub
// the row keeps no handler.
Handler run_agent_handler(const StateRegistry& states);

}  // namespace savrun::shell
