#include "local_supabase/local_child_env.h"

#include <algorithm>
#include <string>

#include "base/text.h"
#include "core/child_env.h"
#include "platform/environment.h"

namespace savrun::local_supabase {

namespace {

bool removed_for_local_children(std::string_view name) {
    const auto upper = base::ascii_upper(name);
    return upper.starts_with("SUPABASE_") || upper == "DOCKER_HOST" || upper == "DOCKER_CONTEXT";
}

bool vendor_may_receive(std::string_view name) {
    const auto upper = base::ascii_upper(name);
    return std::ranges::find(kVendorToolEnv, upper) != kVendorToolEnv.end();
}

std::string name_of(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

}  // namespace

bool is_vendor_tool(const std::filesystem::path& program) {
    return base::ascii_lower(program.filename().string()).starts_with("supabase");
}

void configure_local_child_env(core::Command& command, const std::filesystem::path& program,
                               std::optional<std::string_view> docker_host) {
    core::apply_child_env(command);
    const bool vendor = is_vendor_tool(program);
    if (vendor) {
        for (const auto& entry : command.child_envp()) {
            auto name = name_of(entry);
            if (!vendor_may_receive(name)) command.env_remove(name);
        }
    }
    for (const auto& [name, value] : platform::environment_entries()) {
        if (removed_for_local_children(name)) {
            command.env_remove(name);
            continue;
        }
        if (vendor && !vendor_may_receive(name)) continue;
        // PATH is the refreshed one the base environment already holds.
        if (command.env_value(name)) continue;
        command.env(name, value);
    }
    if (docker_host) command.env("DOCKER_HOST", *docker_host);
    command.creation_flags(core::CreationFlags{.no_console = true});
}

Result<LocalChild> spawn_local_child(LocalSbPids& pids, core::Command& command, bool pipe_stdin,
                                     const std::function<base::AppError(const std::error_code&)>& refused) {
    command.stdin_mode(pipe_stdin ? platform::StdioMode::Pipe : platform::StdioMode::Null)
        .stdout_mode(platform::StdioMode::Pipe)
        .stderr_mode(platform::StdioMode::Pipe);
    auto spec = command.spawn_spec();
    spec.mark_tree = true;
    platform::SpawnedChild child;
    const auto pid = TRY(pids.start([&]() -> Result<std::uint32_t> {
        child = TRY(platform::spawn(spec), refused);
        return static_cast<std::uint32_t>(child.pid);
    }));
    return LocalChild{pid, std::move(child)};
}

}  // namespace savrun::local_supabase
