// The one-shot receiver of a browser's redirect on 127.0.0.1: the browser
// sign-in and the connection of MCP servers both end their authorization by
// sending the browser back to a short-lived listener of their own. This is
// the loop they share: bind the first free of a few fixed ports, read each
// connection's request line on its own within its receive time, so that a
// slow client holds only itself (a line that does not end in time is
// dropped unanswered and decides nothing), answer other paths with 404 and
// the callback path with a page, and end on what the callback decides, a
// cancel or the deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "base/error.h"
#include "platform/loopback_listener.h"

namespace savrun::core {

inline constexpr int kRedirectBacklog = 128;
inline constexpr std::size_t kRedirectRequestBytes = 8192;
// Connections read at once; past it, the one that has waited longest gives way.
inline constexpr std::size_t kRedirectConnections = 64;
inline constexpr std::string_view kRedirectNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// The first of `ports` (in order) that binds on 127.0.0.1; none when every
// one is taken. Why a port failed is not kept.
std::optional<platform::LoopbackListener> bind_first_free_port(std::span<const std::uint16_t> ports);

// What one request for the callback path decides.
struct RedirectVerdict {
    // The page shown: the success version or the failure one.
    bool success_page = false;
    // The receiver's end; none lets the wait go on.
    std::optional<Result<std::string>> outcome;
};

struct RedirectWait {
    // The callback path, compared byte for byte ("/callback/" is another).
    std::string_view path;
    // Reads the query (the text after the first "?", possibly empty).
    std::function<RedirectVerdict(std::string_view query)> judge;
    // The page for the success or the failure version.
    std::function<std::string(bool success)> page;
    // Read once per pass of the loop.
    std::function<bool()> cancelled;
    base::AppError cancelled_error = base::AppError::plain("Cancelado");
    base::AppError timeout_error = base::AppError::plain("Se acabó el tiempo");
    // The listener cannot be made non-blocking.
    std::function<base::AppError(const std::error_code&)> config_failed;
    // Measured on the monotonic clock from the receiver's start.
    std::chrono::milliseconds life{300'000};
    std::chrono::milliseconds poll{200};
    // For the whole request line of one connection, from its accept.
    std::chrono::milliseconds receive_timeout{5'000};
};

// Waits for the deciding request and answers its outcome. Owns the listener
// and closes it on every way out; network errors of one connection only
// make its request empty or its answer lost.
Result<std::string> receive_redirect(platform::LoopbackListener listener, const RedirectWait& wait);

}  // namespace savrun::core
