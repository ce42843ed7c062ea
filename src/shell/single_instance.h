// One running application per user and executable. The lock, the show
// requests and the restart marker are not built yet: every start is the
// primary instance and none is a restart.
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.h"

namespace savrun::shell {

// What the primary instance keeps for the set-up hook.
struct SingleInstance {
    bool restarted = false;
};

// Takes the single-instance lock in the data folder. None: another instance
// runs and this start ends (status 0); an error is a start-up failure.
TextResult<std::optional<SingleInstance>> claim_single_instance(const std::filesystem::path& data_dir,
                                                                bool autostart);

// As the primary instance: removes a stale show request, then reads and
// removes the restart marker into `instance.restarted`.
void prepare_primary_instance(SingleInstance& instance);

}  // namespace savrun::shell
