#include "local_supabase/docker_proxy/docker_proxy.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/encoding.h"
#include "base/text.h"
#include "base/utf8.h"
#include "local_supabase/docker_proxy/proxy_json.h"
#include "local_supabase/docker_proxy/proxy_request.h"
#include "platform/random.h"
#include "platform/unix_socket.h"

namespace savrun::local_supabase::docker_proxy {

namespace {

using platform::LoopbackConnection;
using Io = LoopbackConnection::Io;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kCopyBuffer = 8'192;
constexpr std::size_t kLookupLimit = 1'048'576;
constexpr std::size_t kUpgradeHeadLimit = 65'536;
constexpr std::size_t kUpgradeRead = 4'096;
constexpr int kListenBacklog = 128;

constexpr std::string_view kEngineUnreachable = "no se pudo hablar con Docker";
constexpr std::string_view kEngineSilent = "Docker no respondió";
constexpr std::string_view kEngineGarbled = "respuesta de Docker inválida";

std::string_view reason_phrase(int status) {
    switch (status) {
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        default: return "Bad Gateway";
    }
}

bool write_all(LoopbackConnection& to, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto sent = to.write_some(bytes);
        if (sent.status != Io::Done || sent.bytes == 0) return false;
        bytes.remove_prefix(sent.bytes);
    }
    return true;
}

// One blocking read; a read that times out counts as a failure.
ClientRead read_from(LoopbackConnection& from, std::span<char> into) {
    const auto got = from.read_some(into);
    switch (got.status) {
        case Io::Done: return {ClientRead::Status::data, got.bytes};
        case Io::Ended: return {ClientRead::Status::ended, 0};
        default: return {ClientRead::Status::failed, 0};
    }
}

// Copies until the source ends or either side fails.
void copy_stream(LoopbackConnection& from, LoopbackConnection& to) {
    char buffer[kCopyBuffer];
    for (;;) {
        const auto got = from.read_some(std::span<char>(buffer, sizeof buffer));
        if (got.status != Io::Done || got.bytes == 0) return;
        if (!write_all(to, std::string_view(buffer, got.bytes))) return;
    }
}

}  // namespace

std::string proxy_reply(int status, std::string_view text) {
    const std::string body =
        compact_json(nlohmann::json{{"message", "Savrun: " + base::utf8_lossy(text)}});
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason_phrase(status)) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

std::optional<LoopbackConnection> open_docker_socket(const std::filesystem::path& engine,
                                                     const DockerProxyLimits& limits) {
    for (int attempt = 1;; ++attempt) {
        auto opened = platform::connect_unix(engine);
        if (opened) {
            opened->set_send_timeout(limits.stall_limit);
            return std::move(*opened);
        }
        if (opened.error() != platform::UnixConnectFault::busy || attempt >= limits.busy_tries) return std::nullopt;
        std::this_thread::sleep_for(limits.busy_pause);
    }
}

std::expected<nlohmann::json, std::string> docker_lookup(const std::filesystem::path& engine, const std::string& path,
                                                         const DockerProxyLimits& limits) {
    auto fail = [](std::string_view text) { return std::unexpected(std::string(text)); };
    auto connection = open_docker_socket(engine, limits);
    if (!connection) return fail(kEngineUnreachable);
    if (!write_all(*connection, "GET " + path + " HTTP/1.1\r\nHost: docker\r\nConnection: close\r\n\r\n"))
        return fail(kEngineSilent);
    connection->set_blocking(limits.stall_limit);
    std::string answer;
    char buffer[kCopyBuffer];
    while (answer.size() < kLookupLimit) {
        const auto room = std::min(sizeof buffer, kLookupLimit - answer.size());
        const auto got = connection->read_some(std::span<char>(buffer, room));
        if (got.status != Io::Done || got.bytes == 0) break;
        answer.append(buffer, got.bytes);
    }
    const auto blank = answer.find("\r\n\r\n");
    if (blank == std::string::npos) return fail(kEngineGarbled);
    const std::string_view head(answer.data(), blank);
    if (head.size() < 12 || !head.starts_with("HTTP/1.1 200")) return fail("Docker no encontró eso");
    std::string body = answer.substr(blank + 4);
    if (base::ascii_lower(head).find("transfer-encoding: chunked") != std::string::npos) {
        auto decoded = TRY(decode_chunked_body(body), [](auto&& refusal) { return refusal.text; });
        body = std::move(decoded);
    }
    auto parsed = parse_proxy_json(body);
    if (!parsed) return fail(kEngineGarbled);
    return std::move(*parsed);
}

struct DockerProxy::Running {
    std::filesystem::path engine;
    ProxyScope scope;
    DockerProxyLimits limits;
    platform::IoPoller poller;

    // Guards `free_permits` and `stopping`; a leaf lock.
    std::mutex lock;
    std::condition_variable changed;
    std::size_t free_permits = 0;
    bool stopping = false;

    Running(std::filesystem::path engine_path, ProxyScope proxy_scope, DockerProxyLimits proxy_limits,
            platform::IoPoller io)
        : engine(std::move(engine_path)),
          scope(std::move(proxy_scope)),
          limits(proxy_limits),
          poller(std::move(io)),
          free_permits(proxy_limits.permits) {}

    bool take_permit() {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return stopping || free_permits > 0; });
        if (stopping) return false;
        --free_permits;
        return true;
    }
    void give_permit() {
        {
            std::lock_guard held(lock);
            ++free_permits;
        }
        changed.notify_all();
    }
    bool stopped() {
        std::lock_guard held(lock);
        return stopping;
    }
};

namespace {

using Running = DockerProxy::Running;

// One connection from its first byte to its close.
class Connection {
public:
    Connection(std::shared_ptr<Running> running, LoopbackConnection client)
        : running_(std::move(running)), client_(std::move(client)) {}

    void serve() {
        const auto& limits = running_->limits;
        client_.set_send_timeout(limits.stall_limit);
        deadline_ = Clock::now() + limits.request_deadline;
        const ClientReader reader = [this](std::span<char> into) { return read_before_deadline(into); };

        auto head = read_request_head(reader);
        if (!head) return reply(400, head.error().text);
        auto request = parse_request_head(head->bytes, head->body_offset);
        if (!request) return reply(400, request.error().text);
        if (find_header(request->headers, "Origin") || find_header(request->headers, "Referer"))
            return reply(403, "petición de un navegador");
        const std::string_view prefix = std::string_view(head->bytes).substr(head->body_offset);
        const auto length = parse_content_length(find_header(request->headers, "Content-Length"));
        if (find_header(request->headers, "Transfer-Encoding") && request->method != "PUT")
            return reply(400, "cuerpo por partes no permitido aquí");

        const PolicyRequest policy{request->method, request->path, request->query};
        const auto route = api_version_allowed(request->api_version)
                               ? classify_request(policy, running_->scope.project)
                               : Route{RouteKind::Refused, "esa llamada a Docker no está permitida"};
        const bool upgrade = find_header(request->headers, "Upgrade") && request->method == "POST" &&
                             ((route.kind == RouteKind::ContainerOp && request->path.ends_with("/attach")) ||
                              (route.kind == RouteKind::ExecOp && request->path.ends_with("/start")));

        std::optional<std::string> held;
        if (route_reads_body(route, policy)) {
            auto body = read_body(reader, length, prefix);
            if (!body) return refuse(*request, body.error().text);
            held = std::move(*body);
        }
        const auto running = running_;
        const DockerLookup lookup = [running](const std::string& path) {
            return docker_lookup(running->engine, path, running->limits);
        };
        auto verdict = check_route(route, policy, held, running_->scope, lookup);
        if (verdict.refusal) return refuse(*request, *verdict.refusal);
        if (verdict.body) held = std::move(verdict.body);
        if (upgrade && !held) {
            if (length && *length > 0) {
                auto body = read_body(reader, length, prefix);
                if (!body) return refuse(*request, body.error().text);
                held = std::move(*body);
            } else {
                held.emplace();
            }
        }

        const auto target = verdict.filters ? rebuild_target(*request, *verdict.filters) : request->target;
        auto engine = open_docker_socket(running_->engine, limits);
        if (!engine) return reply(502, kEngineUnreachable);
        const auto forward_head = build_forward_head(*request, target, upgrade, held);
        if (!write_all(*engine, forward_head) || !write_all(*engine, held ? std::string_view(*held) : prefix))
            return reply(502, kEngineSilent);
        relay(*engine, upgrade, /*client_may_send=*/upgrade || !held);
    }

private:
    ClientRead read_before_deadline(std::span<char> into) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) return {ClientRead::Status::failed, 0};
        if (client_.set_blocking(left)) return {ClientRead::Status::failed, 0};
        return read_from(client_, into);
    }

    void reply(int status, std::string_view text) { ignore_failure(write_all(client_, proxy_reply(status, text)), "a client that went away needs no answer"); }

    void refuse(const ProxyRequest& request, std::string_view text) {
        // Read at every refusal, so that it can be switched on while running.
        if (std::getenv("SAVRUN_PROXY_DEBUG") != nullptr) {
            const std::string line = "[proxy] negado " + request.method + " " + request.target + ": " +
                                     std::string(text) + "\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
        }
        reply(403, text);
    }

    // The engine's answer to the client as it arrives; the client's further
    // bytes to the engine while `client_may_send` (a body the proxy did not
    // read, or the raw stream after a switch of protocols).
    void relay(LoopbackConnection& engine, bool upgrade, bool client_may_send) {
        // Streams (logs, events, attach) may stay quiet as long as they like.
        client_.set_blocking(std::chrono::milliseconds(0));
        engine.set_blocking(std::chrono::milliseconds(0));
        if (upgrade) {
            std::string answer;
            char buffer[kUpgradeRead];
            while (answer.find("\r\n\r\n") == std::string::npos && answer.size() <= kUpgradeHeadLimit) {
                const auto got = engine.read_some(std::span<char>(buffer, sizeof buffer));
                if (got.status != Io::Done || got.bytes == 0) break;
                answer.append(buffer, got.bytes);
            }
            const bool switched = answer.size() >= 12 && answer.starts_with("HTTP/1.1 101");
            (void)write_all(client_, answer);
            client_may_send = switched;
        }
        std::thread upstream;
        if (client_may_send) {
            upstream = std::thread([this, &engine] {
                copy_stream(client_, engine);
                engine.shut_down_sending();
            });
        }
        copy_stream(engine, client_);
        client_.shut_down_sending();
        if (upstream.joinable()) {
            // Ends the client-to-engine copy if it still waits for the client.
            client_.shut_down();
            upstream.join();
        }
    }

    std::shared_ptr<Running> running_;
    LoopbackConnection client_;
    Clock::time_point deadline_;
};

void serve_connection(std::shared_ptr<Running> running, LoopbackConnection client) {
    {
        Connection connection(running, std::move(client));
        connection.serve();
    }
    running->give_permit();
}

constexpr std::uint64_t kListenerKey = 1;

void accept_loop(std::shared_ptr<Running> running, platform::UnixListener listener) {
    while (running->take_permit()) {
        std::optional<LoopbackConnection> client;
        while (!client) {
            if (running->stopped()) break;
            for (const auto& event : running->poller.wait(std::chrono::seconds(1))) {
                if (event.key == kListenerKey && !client) client = listener.try_accept();
            }
        }
        if (!client) {
            running->give_permit();
            break;
        }
        // The connection's thread owns its share of the proxy and ends on its own.
        try {
            std::thread(serve_connection, running, std::move(*client)).detach();
        } catch (const std::system_error&) {
            running->give_permit();
        }
    }
    // Leaving closes the listener and removes its socket.
}

std::string random_name() {
    const auto bytes = platform::random_bytes(16);
    return "savrun-docker-" + base::to_hex(std::span<const std::uint8_t>(bytes));
}

}  // namespace

DockerProxy& DockerProxy::operator=(DockerProxy&& other) noexcept {
    if (this != &other) {
        stop();
        docker_host_ = std::move(other.docker_host_);
        socket_path_ = std::move(other.socket_path_);
        running_ = std::move(other.running_);
        accept_ = std::move(other.accept_);
    }
    return *this;
}

DockerProxy::~DockerProxy() { stop(); }

void DockerProxy::stop() {
    if (!running_) return;
    {
        std::lock_guard held(running_->lock);
        running_->stopping = true;
    }
    running_->changed.notify_all();
    running_->poller.wake();
    if (accept_.joinable()) accept_.join();
    running_.reset();
}

Result<DockerProxy> start_docker_proxy(std::string_view engine_docker_host, ProxyScope scope,
                                       DockerProxyLimits limits) {
    if (!engine_docker_host.starts_with(kLocalSocketPrefix))
        return std::unexpected(base::AppError("DOCKER_PROXY_NOT_LOCAL_PIPE", "Docker no usa una tubería local"));
    // "unix:///" keeps its last slash as the start of the path.
    std::filesystem::path engine(std::string(engine_docker_host.substr(kLocalSocketPrefix.size() - 1)));
    auto open_failed = [] {
        return std::unexpected(
            base::AppError("DOCKER_PROXY_PIPE_OPEN_FAILED", "no se pudo abrir la tubería del intermediario"));
    };
    auto listener = platform::UnixListener::bind_private(random_name(), kListenBacklog);
    if (!listener || listener->set_nonblocking()) return open_failed();
    auto poller = platform::IoPoller::create();
    if (!poller || poller->watch(*listener, kListenerKey)) return open_failed();

    DockerProxy proxy;
    proxy.socket_path_ = listener->path();
    proxy.docker_host_ = "unix://" + listener->path().string();
    proxy.running_ = std::make_shared<Running>(std::move(engine), std::move(scope), limits, std::move(*poller));
    try {
        proxy.accept_ = std::thread(accept_loop, proxy.running_, std::move(*listener));
    } catch (const std::system_error&) {
        proxy.running_.reset();
        return open_failed();
    }
    return proxy;
}

}  // namespace savrun::local_supabase::docker_proxy
