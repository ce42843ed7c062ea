// The desktop shell as start-up assembles it: the shared state objects (one
// per type), the windows, and the set-up hook that runs once when the shell
// is built.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/window.h"
#include "shell/app_handle.h"
#include "core/state_registry.h"

namespace savrun::shell {

// Lives on the main thread for the whole window loop.
class AppShell {
public:
    explicit AppShell(StateRegistry states);
    ~AppShell();
    AppShell(const AppShell&) = delete;
    AppShell& operator=(const AppShell&) = delete;

    StateRegistry& states() { return *states_; }
    // Windows live on the main thread.
    platform::Window* window(std::string_view label) const;
    void add_window(std::unique_ptr<platform::Window> window);
    // The handle for other threads; it may outlive the shell, and then only
    // reports that nothing can be delivered any more.
    const std::shared_ptr<AppHandle>& handle() const { return handle_; }

private:
    // Shared with the handle, so objects put in place by the set-up hook are
    // reached through it too.
    std::shared_ptr<StateRegistry> states_;
    std::vector<std::unique_ptr<platform::Window>> windows_;
    std::shared_ptr<AppHandle> handle_;
};

// What start-up configures before the shell is built.
struct ShellBuilder {
    StateRegistry states;
    std::function<void(AppShell&)> setup_hook;
};

// The configuration steps of start-up, in the order they run. The subsystems
// that own each piece register it here as they arrive.
void register_plugins(ShellBuilder& builder);          // process, updater, dialog, opener
void register_shared_state(ShellBuilder& builder);     // runs, sign-ins, shutdown, meetings, events, registries, flags
void register_command_handler(ShellBuilder& builder);  // the command dispatcher

}  // namespace savrun::shell
