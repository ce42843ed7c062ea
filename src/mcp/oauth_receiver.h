// The loopback receiver of an MCP server's OAuth connection: the listener
// the browser is sent back to (127.0.0.1, ports 41227, 41228, 41229, path
// "/callback") and the wait for the authorization code on it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/task_runtime.h"
#include "mcp/oauth_cancel.h"
#include "platform/loopback_listener.h"

namespace savrun::mcp {

inline constexpr std::array<std::uint16_t, 3> kOAuthCallbackPorts{41227, 41228, 41229};
inline constexpr std::chrono::seconds kOAuthCallbackLife{300};

// "http://127.0.0.1:<port>/callback".
std::string redirect_uri_for_port(std::uint16_t port);
// The three, in port order, whichever the listener holds.
std::vector<std::string> all_redirect_uris();

// The first free candidate port, or MCP_OAUTH_CALLBACK_PORTS_BUSY.
Result<platform::LoopbackListener> bind_redirect_listener();

// The page shown to the browser: "Conectado" or "No se pudo conectar".
std::string oauth_callback_page(bool success);

// Waits for the browser's answer carrying `expected_state` and answers its
// code. Requests whose state is absent or another get the failure page and
// the wait goes on; a request line that does not end within
// `receive_timeout` is dropped unanswered. Ends with
// MCP_OAUTH_CANCELLED once `cancel` is raised and MCP_OAUTH_TIMEOUT after
// `life`. Owns and closes the listener.
Result<std::string> receive_authorization_code(std::string expected_state, platform::LoopbackListener listener,
                                               const OAuthCancel& cancel,
                                               std::chrono::milliseconds life = kOAuthCallbackLife,
                                               std::chrono::milliseconds receive_timeout = std::chrono::seconds(5));

// The receiver as a blocking job of `runtime`; the future's exception is a
// failure of the job itself, its value the receiver's outcome. `cancel`
// lives as long as the process (the shell's registered object).
std::future<Result<std::string>> spawn_code_receiver(core::TaskRuntime& runtime, std::string expected_state,
                                                     platform::LoopbackListener listener, const OAuthCancel& cancel);

}  // namespace savrun::mcp
