// The executable's helper roles, chosen before anything of the application
// starts; shared by savrun, savrun-bridge and the test programs.
#include "shell/helper_roles.h"

#include "platform/process_tree.h"
#include "shell/shell.h"
#include "voz/voz.h"

namespace savrun::shell {

HelperRole helper_role_of(std::span<const std::string> args) {
    if (args.size() < 2) return HelperRole::None;
    if (args[1] == "--motor-voz") return HelperRole::VoiceEngine;
    if (args[1] == platform::kTreeSupervisorFlag) return HelperRole::TreeSupervisor;
    if (args[1] == platform::kTreeWatcherFlag) return HelperRole::TreeWatcher;
    return HelperRole::None;
}

std::optional<int> run_helper_role(std::span<const std::string> args) {
    switch (helper_role_of(args)) {
        case HelperRole::None:
            return std::nullopt;
        case HelperRole::VoiceEngine:
            return voz::voice_engine_main();
        case HelperRole::TreeSupervisor:
            return platform::tree_supervisor_main(args);
        case HelperRole::TreeWatcher:
            return platform::tree_watcher_main(args);
    }
    return std::nullopt;
}

}  // namespace savrun::shell
