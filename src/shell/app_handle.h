// The running application as the lifecycle code reaches it from any thread:
// its shared state objects and the few things it asks of the desktop shell.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/window.h"
#include "core/state_registry.h"
#include "shell/stop_targets.h"

namespace savrun::shell {

using core::rows::StateRegistry;

class AppHandle {
public:
    virtual ~AppHandle() = default;

    virtual const StateRegistry& states() const = 0;
    // Hides the window "main" when it exists; a missing window is ignored.
    virtual void hide_main_window() = 0;
    // Restores "main" from minimised, shows it and gives it the focus, while
    // `still_allowed` holds on the main thread.
    virtual void show_main_window(std::function<bool()> still_allowed) = 0;
    // Asks the window loop to end with `code`; the exit-request handler sees
    // it first. False when it cannot be delivered (the loop has ended).
    virtual bool request_exit(int code) = 0;
    // Shows the question on the main thread; false when it cannot be handed
    // there.
    virtual bool ask_question(platform::Question question,
                              std::function<void(std::optional<std::string> label)> on_answer) = 0;
    // Ends the process at once with `code`, without the window loop.
    virtual void end_process_now(int code) = 0;
    // What the orderly stop closes.
    virtual StopTargets stop_targets() const { return process_stop_targets(states()); }
};

// Where commands built before the shell reach its handle: start-up fills it
// once the shell exists; the bridge never does. Any thread.
class AppReach {
public:
    void set(const std::shared_ptr<AppHandle>& app) {
        std::lock_guard lock(mutex_);
        app_ = app;
    }
    // Null before start-up has set it, and once the handle is gone.
    std::shared_ptr<AppHandle> get() const {
        std::lock_guard lock(mutex_);
        return app_.lock();
    }

private:
    // Leaf lock: nothing else is taken while it is held.
    mutable std::mutex mutex_;
    // Weak: the handle owns the registry that holds this slot.
    std::weak_ptr<AppHandle> app_;
};

}  // namespace savrun::shell
