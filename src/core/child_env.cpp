#include "core/child_env.h"

#include <cstdlib>
#include <string>

#include "core/refreshed_path.h"
#include "platform/environment.h"

namespace savrun::core {

void apply_child_env(Command& command) {
    command.env_clear();
    for (auto name : kAllowedChildVariables) {
        if (name == "PATH") {
            if (auto path = refreshed_path()) command.env(name, *path);
            continue;
        }
        if (const char* value = std::getenv(std::string(name).c_str())) command.env(name, value);
    }
    for (auto name : kSelfUpdateSwitches) command.env(name, "1");
    command.creation_flags(CreationFlags{.no_console = true});
}

std::filesystem::path system_temp_dir() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec || dir.empty()) return "/tmp";
    return dir;
}

Command temp_dir_command(const std::filesystem::path& program) {
    Command command(program);
    apply_child_env(command);
    command.current_dir(system_temp_dir());
    return command;
}

}  // namespace savrun::core

namespace savrun::core {

void pass_npm_settings(Command& command) {
    for (const auto& [name, value] : platform::environment_entries()) {
        const bool npm_setting = name.size() > 11 && (name.starts_with("npm_config_") || name.starts_with("NPM_CONFIG_"));
        if (!npm_setting && name != "NODE_EXTRA_CA_CERTS") continue;
        if (command.env_value(name)) continue;
        command.env(name, value);
    }
}

}  // namespace savrun::core
