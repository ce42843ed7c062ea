// The one entry for every call a page makes: the application's commands go
// to the dispatcher; calls named "plugin:<facility>|<operation>" go to the
// shell's own facilities, within the page's permissions.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_dialog.h"

#include "shell/dispatcher.h"
#include "shell/events.h"
#include "shell/updater_calls.h"

namespace savrun::shell {

// What only the host of the page (the window, or the loopback bridge) can
// do. Called on the main thread.
class ShellHost {
public:
    virtual ~ShellHost() = default;
    // "close", "minimize", "toggle_maximize", "start_dragging",
    // "is_maximized", "title" …; an operation the host lacks answers the
    // not-found text.
    virtual CommandResult window_operation(std::string_view operation, const Json& args) = 0;
    // The address has already passed the opener's scope.
    virtual Result<void> open_url(const std::string& url) = 0;
    virtual Result<void> reveal_in_file_manager(const std::string& path) = 0;
    virtual Result<void> restart() = 0;
    // The system's chooser of files or folders. `done` gets the chosen
    // paths, none when it was cancelled; it may run later, on the main thread.
    virtual void choose_paths(platform::FileChoice choice, std::function<void(std::vector<std::string>)> done) = 0;
};

class PageCalls {
public:
    // Without an updater, "plugin:updater|…" calls answer not found.
    PageCalls(const Dispatcher& dispatcher, ShellHost& host, std::shared_ptr<UpdaterService> updater = nullptr,
              std::shared_ptr<EventHub> events = nullptr)
        : dispatcher_(dispatcher), host_(host), updater_(std::move(updater)), events_(std::move(events)) {}

    // On the main thread; answers every invocation exactly once.
    void handle(Invocation invocation) const;

private:
    void handle_facility(std::string_view facility, std::string_view operation, Invocation invocation) const;
    // Network and disk work: answered from a thread of its own.
    void handle_updater(std::string_view operation, Invocation invocation) const;

    const Dispatcher& dispatcher_;
    ShellHost& host_;
    std::shared_ptr<UpdaterService> updater_;
    std::shared_ptr<EventHub> events_;
};

// The page's "dialog|open" options ({"options": {"title", "multiple",
// "directory", "defaultPath", "filters": [{"name", "extensions"}]}}, each
// optional) as the chooser takes them.
Result<platform::FileChoice> read_file_choice(const Json& args);
// The chooser's answer as the page expects it: null when cancelled, the
// paths for a multiple choice, else the one path. Paths that are not UTF-8
// are left out: nothing could name them back.
Json chosen_paths_answer(const std::vector<std::string>& paths, bool multiple);

// "<facility>.<operation> not allowed"
base::AppError not_allowed(std::string_view facility, std::string_view operation);
// "Not allowed to open url <url>"
base::AppError url_not_allowed(std::string_view url);

}  // namespace savrun::shell
