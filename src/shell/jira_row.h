// The handler of `jira_call`: a request that repeats one of its fields is
// refused like any ill-typed argument before the connector runs.
#pragma once

#include "shell/command_table.h"

namespace savrun::shell {

// The reader of its `request`.
RecordRead jira_request_reader();
Handler jira_call_row(const StateRegistry& states);

}  // namespace savrun::shell
