#include "shell/commands.h"

#include "agents/agents.h"
#include "core/command_call.h"
#include "platform/folders.h"
#include "shell/app_handle.h"
#include "shell/autostart.h"
#include "shell/host_chooser.h"
#include "shell/markdown_save.h"
#include "shell/orderly_stop.h"
#include "shell/run_agent.h"

namespace savrun::shell {

Result<nlohmann::ordered_json> paths_exist(const std::vector<std::string>& paths) {
    auto kept = nlohmann::ordered_json::array();
    for (const auto& path : paths)
        if (platform::is_folder(path)) kept.push_back(path);
    return kept;
}

Result<nlohmann::ordered_json> stop_for_update(const AppReach* reach) {
    auto app = reach ? reach->get() : nullptr;
    if (!app) return std::unexpected(base::AppError::plain("Command exit_stop_for_update is not available here"));
    exit_stop_for_update(app);
    return nlohmann::ordered_json(nullptr);
}

// paths_exist, a query that depends on no earlier call, neither waits for
// other blocking rows nor makes them wait.
core::rows::CommandRows command_rows(const core::rows::StateRegistry& states) {
    using namespace core::rows;
    return {
        {"paths_exist", kSync, {texts("paths")}, call(paths_exist), kBlockingAnyOrder},
        {"exit_stop_for_update", kAsync, {},
         call([reach = states.shared<AppReach>()] { return stop_for_update(reach.get()); }), kBlocking},
        {"autostart_status", kAsync, {}, call(autostart_status)},
        {"autostart_set", kAsync, {boolean("enabled")}, call(autostart_set)},
        {"run_agent", kAsync, {record("req", read_as(agents::read_run_request))}, run_agent_handler(states)},
        {"save_markdown", kAsync, {text("name"), text("content")}, call_on<HostChooser>(save_markdown), kBlocking},
    };
}

}  // namespace savrun::shell
