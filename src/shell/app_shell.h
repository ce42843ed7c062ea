// The desktop shell as start-up assembles it: the shared state objects (one
// per type), the windows, and the set-up hook that runs once when the shell
// is built.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/window.h"

namespace savrun::shell {

// Shared state objects, reached by type. Filled on the main thread during
// start-up and only read afterwards, so it needs no lock; each object guards
// its own contents.
class StateRegistry {
public:
    // Registers the one object of its type; false when one is already there.
    template <class T>
    bool manage(std::shared_ptr<T> state) {
        return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
    }
    template <class T>
    T* get() const {
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
    }

private:
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

class AppShell {
public:
    explicit AppShell(StateRegistry states) : states_(std::move(states)) {}

    StateRegistry& states() { return states_; }
    // Windows live on the main thread.
    platform::Window* window(std::string_view label) const;
    void add_window(std::unique_ptr<platform::Window> window);

private:
    StateRegistry states_;
    std::vector<std::unique_ptr<platform::Window>> windows_;
};

// What start-up configures before the shell is built.
struct ShellBuilder {
    StateRegistry states;
    std::function<void(AppShell&)> setup_hook;
};

// The configuration steps of start-up, in the order they run. The subsystems
// that own each piece register it here as they arrive.
void register_plugins(ShellBuilder& builder);          // process, updater, dialog, opener
void register_shared_state(ShellBuilder& builder);     // runs, sign-ins, shutdown, meetings
void register_acceptances(ShellBuilder& builder);      // candidate acceptances
void register_command_handler(ShellBuilder& builder);  // the command dispatcher

}  // namespace savrun::shell
