#include "shell/app_shell.h"

#include "core/task_runtime.h"
#include "shell/dispatcher.h"

namespace savrun::shell {

platform::Window* AppShell::window(std::string_view label) const {
    for (const auto& window : windows_) {
        if (window->label() == label) return window.get();
    }
    return nullptr;
}

void AppShell::add_window(std::unique_ptr<platform::Window> window) { windows_.push_back(std::move(window)); }

void register_plugins(ShellBuilder&) {}

void register_shared_state(ShellBuilder&) {}

void register_acceptances(ShellBuilder&) {}

void register_command_handler(ShellBuilder& builder) {
    builder.states.manage(std::make_shared<Dispatcher>(command_table(builder.states), core::TaskRuntime::shared()));
}

}  // namespace savrun::shell
