// The face of core: what the other subsystems may call. Core stands on base
// and platform only and calls nothing above it; what it must learn from the
// floors above is handed to it at start-up (the account-change hooks of
// identity.h and agy_owner.h, the backend check of data_dir.h, the ACP route
// check of agy_owner.h).
//
// The headers of core not listed here (pinned_common.h, ui_state.h) are its
// own; everything else is reached through the headers below.
#pragma once

// The account: who is signed in, the identity guard, holding the account.
#include "core/account_hold.h"
#include "core/identity.h"

// The agents: their list, their JSON names, the adapters' provider table,
// and where their keys and settings are stored.
#include "core/agent_kind.h"
#include "core/agent_kind_json.h"
#include "core/agent_secrets.h"
#include "core/provider_spec.h"

// Antigravity's owner on this machine.
#include "core/agy_owner.h"

// The data folder, its records and the account's secrets.
#include "core/atomic_write.h"
#include "core/data_dir.h"
#include "core/keyring_entry.h"
#include "core/profiles.h"
#include "core/secret_index.h"

// Files in folders the application does not control.
#include "core/pinned_dir.h"

// Processes started for the account, and stopping them with their trees;
// the tool listing of an MCP server over its standard streams.
#include "core/child_env.h"
#include "core/cli_runner.h"
#include "core/command.h"
#include "core/detached_thread.h"
#include "core/env_names.h"
#include "core/pid_registry.h"
#include "core/process_kill.h"
#include "core/profile_child.h"
#include "core/profile_processes.h"
#include "core/refreshed_path.h"
#include "core/stdio_exchange.h"

// The browser's redirect back from a sign-in, caught on 127.0.0.1.
#include "core/redirect_receiver.h"

// The steps of agent runs and their text cuts.
#include "core/run_step.h"

// The task runtime behind asynchronous commands, and the one log line.
#include "core/stderr_line.h"
#include "core/task_runtime.h"

// The core's commands of the front end.
#include "core/commands.h"
