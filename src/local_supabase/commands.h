// Commands of the local backend. All but the cancel block their caller
// (they run as blocking jobs); none takes an account identity.
#pragma once

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "core/command_row.h"
#include "local_supabase/local_backend.h"
#include "local_supabase/shutdown_marks.h"

namespace savrun::local_supabase {

// null, always. Asks a running set-up of the local backend to stop at its
// next check; with none running the request waits for the next set-up,
// which clears it when it starts.
Result<nlohmann::ordered_json> local_sb_cancel(SetupFlags& flags);

// Where this machine stands: Docker, the tool, the project, the stack, the
// schema. Never fails because of what it finds.
Result<nlohmann::ordered_json> local_sb_status(LocalBackend& backend);
// Accepts one set-up and answers null; the set-up goes on as a job of its
// own and reports through "local-sb".
Result<nlohmann::ordered_json> local_sb_setup(LocalBackend& backend);
Result<nlohmann::ordered_json> local_sb_stop(LocalBackend& backend);
Result<nlohmann::ordered_json> local_sb_reset(LocalBackend& backend);
// Saves the running stack as the backend of the next start: the backend
// status.
Result<nlohmann::ordered_json> local_sb_use(LocalBackend& backend);
Result<nlohmann::ordered_json> local_sb_update_schema(LocalBackend& backend);
Result<nlohmann::ordered_json> local_sb_users(LocalBackend& backend);
Result<nlohmann::ordered_json> local_sb_set_password(LocalBackend& backend, const std::string& email,
                                                     const std::string& password);

// The rows of this subsystem's commands, for the shell's table.
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states);

}  // namespace savrun::local_supabase
