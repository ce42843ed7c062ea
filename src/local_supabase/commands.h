// Commands of the local backend.
#pragma once

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "local_supabase/shutdown_marks.h"

namespace savrun::local_supabase {

// null, always. Asks a running set-up of the local backend to stop at its
// next check; with none running the request waits for the next set-up,
// which clears it when it starts.
Result<nlohmann::ordered_json> local_sb_cancel(SetupFlags& flags);

}  // namespace savrun::local_supabase
