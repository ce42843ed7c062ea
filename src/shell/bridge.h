// The loopback bridge: the page, the commands and the events of the desktop
// window served over HTTP on 127.0.0.1, for end-to-end tests in a headless
// browser and for using the interface from a local browser.
//
//   POST /ipc/<command>  body: the arguments; header Authorization: Bearer <token>
//                        200 {"ok":true,"value":…} or {"ok":false,"error":…}
//   GET  /events         the same header, or ?token=<token>; text/event-stream
//   POST /drop           tests only, when started with --drops: body {"paths": […]}
//                        is told to the pages as files dropped on the window
//   GET  anything else   the embedded front end, as the window serves it
// Without the token: 401. A Host other than 127.0.0.1:<port> or
// localhost:<port>: 403. Both are decided before any of the body is read.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/embedded_files.h"
#include "shell/events.h"
#include "shell/http_server.h"
#include "shell/page_calls.h"

namespace savrun::shell {

struct BridgeOptions {
    // A call still unanswered after this long is answered as a command that
    // ended without an answer. Longer than any command's own limit (a
    // download may take 45 minutes, a run 15 by default).
    std::chrono::milliseconds answer_bound = std::chrono::hours(2);
    http::Limits limits;
    // What every file or folder choice answers: the bridge has no chooser
    // to show. Empty, the default: every choice is cancelled (null).
    std::vector<std::string> chosen_paths;
    // POST /drop is answered (tests only); otherwise it is not found.
    bool accept_drops = false;
};

class Bridge {
public:
    // Binds 127.0.0.1:<port> (0: any free port) with a fresh token. Calls
    // reach `calls` on one thread that stands for the window's main thread;
    // the browsers' event streams join `hub`, which must outlive the bridge.
    static Result<std::unique_ptr<Bridge>> start(std::uint16_t port, const Dispatcher& dispatcher,
                                                 const EmbeddedFiles& files, EventHub& hub, BridgeOptions options = {});
    ~Bridge();

    std::uint16_t port() const;
    const std::string& token() const;
    // "http://127.0.0.1:<port>/#token=<token>"
    std::string url() const;
    // The bridge's answer to a file choice, as the page's own dialog call
    // gets it; any thread.
    void choose_paths(platform::FileChoice choice, std::function<void(std::vector<std::string>)> done);

    struct Impl;

private:
    explicit Bridge(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

// 32 random bytes as lower-case hex.
Result<std::string> new_bridge_token();

}  // namespace savrun::shell
