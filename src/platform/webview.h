// The page inside a window: a web view whose content comes from the
// application's own URI scheme, whose posts to that scheme are the page's
// channel to the program, and scripts run in it. Everything here runs on the main thread unless it says
// otherwise.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace savrun::platform {

class Window;

struct SchemeReply {
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int status = 200;

    // A refusal: the status alone, with an empty body.
    static SchemeReply refusal(int status) { return SchemeReply{"text/plain; charset=utf-8", {}, {}, status}; }
};

struct WebViewOptions {
    // Pages load from "<scheme>://localhost/…"; the scheme is secure and
    // CORS-enabled, so the page is a secure context.
    std::string scheme;
    // Where the page's storage (localStorage, IndexedDB …) persists.
    std::filesystem::path data_dir;
    // Origins whose pages may post messages and be navigated to, besides the
    // scheme's own (the development server in development builds).
    std::vector<std::string> extra_origins;
    // Answers a request of the scheme by its path; none fails the request.
    std::function<std::optional<SchemeReply>(std::string_view path)> serve;
    // POST requests of the page to "<scheme>://localhost<post_prefix>…",
    // taken only while the main frame shows a page of a trusted origin, with
    // bodies of at most `max_post_bytes` (a larger one is refused).
    // `reply` answers once, from any thread; it does nothing once the view
    // is gone. A post may be answered much later (a page waiting for events).
    std::string post_prefix;
    std::size_t max_post_bytes = 64 * 1024 * 1024;
    std::function<void(std::string path, std::string body, std::function<void(SchemeReply)> reply)> on_post;
    // Runs in the top frame of every trusted page before the page's own scripts.
    std::string start_script;
    // A link or window to any other address: the view stays where it is and
    // this decides what happens to the address.
    std::function<void(std::string url)> on_external_navigation;
    // Files dropped on the view from the desktop: their local paths, in the
    // order given (other URIs are left out). The page still sees the drop.
    std::function<void(std::vector<std::string> paths)> on_file_drop;
    // Hidden pages keep their timers at full speed when false.
    bool throttle_hidden_page = false;
};

class WebView {
public:
    virtual ~WebView() = default;

    // Creates the view inside `window` (filling it). Needs `open_desktop`.
    static std::shared_ptr<WebView> create(Window& window, WebViewOptions options);

    // Opens "<scheme>://localhost<path>", or any trusted address.
    virtual void load_app(std::string_view path) = 0;
    virtual void load_url(std::string_view url) = 0;
    // Runs a script in the page. Any thread: it runs on the main loop, and
    // not at all once the view is gone. The result (JSON text of the value,
    // or none on an exception) goes to `done` when given; reading it starts
    // a JavaScript engine in this process, so the program never asks.
    virtual void evaluate(std::string script, std::function<void(std::optional<std::string>)> done = {}) = 0;
    // The address of the main frame.
    virtual std::string current_uri() const = 0;
};

}  // namespace savrun::platform
