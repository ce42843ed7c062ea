// The Docker API proxy: a private Unix socket that the backend vendor's
// tool gets as its DOCKER_HOST, one per run of the tool. Each connection
// carries one request: read and parsed strictly, refused unless the request
// policy lets it through for the local project, rewritten as the policy
// says, forwarded to the real engine with "Connection: close", and the
// engine's answer relayed back as it arrives (both ways for the attach and
// exec calls that switch protocols). The proxy's own answers are short JSON
// replies: 400 for a request it cannot read, 403 for one it refuses, 502
// when the engine cannot be reached.
//
// It runs on threads of its own: one accept thread per proxy, one thread per
// connection (at most 64 at once; the 65th waits in the socket's queue), and
// one more per relay for the client-to-engine direction.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "local_supabase/docker_proxy/proxy_policy.h"
#include "platform/loopback_listener.h"

namespace savrun::local_supabase::docker_proxy {

// The engine's DOCKER_HOST must be a local socket: "unix:///" and its path.
inline constexpr std::string_view kLocalSocketPrefix = "unix:///";

struct DockerProxyLimits {
    // Connections handled at once.
    std::size_t permits = 64;
    // From the connection to the end of its head, and of a body the proxy
    // reads: a client slower than that is answered 400 (or 403 for the
    // body) and closed.
    std::chrono::milliseconds request_deadline{30'000};
    // A write to the client or the engine that makes no progress for this
    // long ends the connection; a lookup's answer must come within it.
    std::chrono::milliseconds stall_limit{60'000};
    // Opening the engine's socket while its queue is full: this many tries,
    // this far apart.
    int busy_tries = 40;
    std::chrono::milliseconds busy_pause{50};
};

class DockerProxy {
public:
    DockerProxy(DockerProxy&&) noexcept = default;
    DockerProxy& operator=(DockerProxy&&) noexcept;
    // Stops accepting (the socket and its folder are removed); connections
    // already accepted go on to their own end.
    ~DockerProxy();

    // "unix://" followed by the socket's path.
    const std::string& docker_host() const { return docker_host_; }
    const std::filesystem::path& socket_path() const { return socket_path_; }

    struct Running;

private:
    friend Result<DockerProxy> start_docker_proxy(std::string_view, ProxyScope, DockerProxyLimits);
    DockerProxy() = default;
    void stop();

    std::string docker_host_;
    std::filesystem::path socket_path_;
    std::shared_ptr<Running> running_;
    std::thread accept_;
};

// DOCKER_PROXY_NOT_LOCAL_PIPE when the engine's DOCKER_HOST is not a local
// socket; DOCKER_PROXY_PIPE_OPEN_FAILED when the proxy's socket cannot be
// made. Its name is "savrun-docker-" and 32 random hexadecimal digits.
Result<DockerProxy> start_docker_proxy(std::string_view engine_docker_host, ProxyScope scope,
                                       DockerProxyLimits limits = {});

// The engine's side.

// The engine's socket, tried again while its queue is full; none when it
// cannot be opened.
std::optional<platform::LoopbackConnection> open_docker_socket(const std::filesystem::path& engine,
                                                               const DockerProxyLimits& limits);

// GET `path` from the engine: the answer's JSON, or "no se pudo hablar con
// Docker", "Docker no respondió", "respuesta de Docker inválida", "Docker no
// encontró eso", or the chunk decoder's text. At most 1 MiB is read.
std::expected<nlohmann::json, std::string> docker_lookup(const std::filesystem::path& engine, const std::string& path,
                                                         const DockerProxyLimits& limits);

// The reply the proxy writes itself: status 400, 403 or 502 with the JSON
// body {"message":"Savrun: <text>"} and "Connection: close".
std::string proxy_reply(int status, std::string_view text);

}  // namespace savrun::local_supabase::docker_proxy
