// What other subsystems and the shell may use of the project workspace: the
// pull-request lock and the artifact references a run cites. Its commands
// are reached through the shell's command table.
#pragma once

#include <mutex>

#include "workspace/artifact_ref.h"

namespace savrun::workspace {

// Pull-request creations run one at a time: the only write to a git remote
// the application makes. The shell keeps the one instance.
class PrCreateLock {
public:
    std::mutex& mutex() { return mutex_; }

private:
    std::mutex mutex_;
};

}  // namespace savrun::workspace
