// The page of the main window: the embedded front end in a web view, its
// calls handed to the dispatcher and the shell's facilities, their answers
// and every event sent back to it.
//
// The page's channel is its own scheme, so that nothing of the page is a
// JavaScript value in this process (no engine of its own here): it posts
// {"id": <n>, "cmd": <name>, "args": <object>} to kCallPath and reads the
// answer {"ok": …, "value"|"error": …} from the response; it keeps one post
// to kEventsPath waiting, answered with the events queued since its last one
// as [[name, payload], …] once there are any. The window's start script
// tells the page the channel's address (window.__savrun_native).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/webview.h"
#include "platform/window.h"
#include "shell/app_config.h"
#include "shell/events.h"
#include "shell/page_calls.h"

namespace savrun::shell {

inline constexpr std::string_view kAppScheme = "savrun";
inline constexpr std::string_view kPostPrefix = "/.ipc/";
inline constexpr std::string_view kCallPath = "/.ipc/call";
inline constexpr std::string_view kEventsPath = "/.ipc/events";

// One call as the page posts it; none when the text is not such a call.
struct PageMessage {
    std::uint64_t id;
    std::string command;
    // The message's own bytes when its arguments nest past the bound.
    Payload args;
};
std::optional<PageMessage> parse_page_message(std::string_view text);
// One event of a batch sent to the page: ["name",payload].
std::string event_entry(std::string_view name, std::string_view payload_text);

// What the main window does for the page's facility calls.
class MainWindowHost : public ShellHost {
public:
    explicit MainWindowHost(platform::Window& window) : window_(window) {}
    CommandResult window_operation(std::string_view operation, const Json& args) override;
    Result<void> open_url(const std::string& url) override;
    Result<void> reveal_in_file_manager(const std::string& path) override;
    Result<void> restart() override;
    void choose_paths(platform::FileChoice choice, std::function<void(std::vector<std::string>)> done) override;

private:
    platform::Window& window_;
};

class WindowPage : public EventSink, public std::enable_shared_from_this<WindowPage> {
public:
    // Puts the page into `window`, its storage under `data_dir` (none: kept
    // in memory only), and opens the configured page. `calls` must outlive it.
    static std::shared_ptr<WindowPage> open(platform::Window& window, const PageCalls& calls,
                                            const AppConfig& config, std::filesystem::path data_dir);

    void emit(std::string_view name, const Json& payload) override;
    void emit_text(std::string_view name, std::string_view payload_text) override;
    platform::WebView& view() { return *view_; }

private:
    using Reply = std::function<void(platform::SchemeReply)>;

    WindowPage(const PageCalls& calls) : calls_(calls) {}
    void on_post(std::string_view path, std::string body, Reply reply);
    void on_call(std::string text, Reply reply);
    // The page has run what it was last handed and waits for more.
    void on_events_wanted(Reply reply);
    // The queued events as the answer to the waiting post. REQUIRES(events_mutex_)
    platform::SchemeReply take_batch();

    const PageCalls& calls_;
    std::shared_ptr<platform::WebView> view_;

    // Events queued or handed to the page and not yet run by it are held
    // (batch_ and handed_), at most kPageEventBytes of them.
    std::mutex events_mutex_;  // guards the four below
    // Entries of the events not handed to the page yet, joined by commas.
    std::string batch_;
    // The page's post waiting for events; none while it runs a batch.
    Reply waiting_;
    // Bytes of the last batch handed, until the page asks again.
    std::size_t handed_ = 0;
    // Events were dropped; the page hears it once it has caught up.
    bool lagging_ = false;
};

// Bytes of events the window's page may be behind before later ones are
// dropped (it is then told with "events-lost").
inline constexpr std::size_t kPageEventBytes = 32 * 1024 * 1024;

// The main window's page with what it calls through, kept by the shell as a
// shared state object for as long as the window loop runs.
struct MainPage {
    std::unique_ptr<MainWindowHost> host;
    std::unique_ptr<PageCalls> calls;
    std::shared_ptr<WindowPage> page;
};

// Start-up's step: the dispatcher, the main window's host and its page, and
// the page as an event sink of the shell's hub. Needs the window "main".
void attach_main_page(class AppShell& shell, const AppConfig& config);

}  // namespace savrun::shell
