#include "shell/bridge.h"

#include <array>
#include <charconv>
#include <csignal>
#include <pthread.h>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <list>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <openssl/crypto.h>

#include "account/backend_check.h"
#include "acp/route_check.h"
#include "auth/account_change_hooks.h"
#include "core/data_dir.h"
#include "base/encoding.h"
#include "core/identity.h"
#include "platform/random.h"
#include "shell/events.h"
#include "shell/app_shell.h"
#include "shell/http_server.h"
#include "shell/startup.h"

namespace savrun::shell {

namespace {

// The thread that stands for the window's main thread: calls run on it one
// at a time, in arrival order. Owned by the bridge; it ends when the bridge
// goes.
class MainThread {
public:
    MainThread() : thread_([this] { loop(); }) {}
    ~MainThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_one();
        thread_.join();
    }

    void post(std::move_only_function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        ready_.notify_one();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;  // guards jobs_ and stopping_
    std::condition_variable ready_;
    std::deque<std::move_only_function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

// Events for every open /events stream. A stream that falls too far behind
// is closed rather than kept growing.
class EventStreams : public EventSink {
public:
    struct Subscriber {
        std::mutex mutex;  // guards the rest
        std::condition_variable changed;
        std::deque<std::string> pending;
        bool closed = false;
    };
    static constexpr std::size_t kMaxPending = 10000;

    void emit(std::string_view name, const Json& payload) override {
        std::string frame = fmt::format("event: {}\ndata: {}\n\n", name, json_text(payload));
        std::lock_guard lock(mutex_);
        for (auto& sub : subscribers_) {
            std::lock_guard sub_lock(sub->mutex);
            if (sub->pending.size() >= kMaxPending) sub->closed = true;
            else sub->pending.push_back(frame);
            sub->changed.notify_one();
        }
    }

    std::shared_ptr<Subscriber> subscribe() {
        auto sub = std::make_shared<Subscriber>();
        std::lock_guard lock(mutex_);
        subscribers_.push_back(sub);
        return sub;
    }

    void unsubscribe(const std::shared_ptr<Subscriber>& sub) {
        std::lock_guard lock(mutex_);
        subscribers_.remove(sub);
    }

private:
    std::mutex mutex_;  // guards subscribers_; taken before a subscriber's own
    std::list<std::shared_ptr<Subscriber>> subscribers_;
};

// The bridge has no window: what only the window can do is refused.
class NoWindowHost : public ShellHost {
public:
    CommandResult window_operation(std::string_view operation, const Json&) override {
        return std::unexpected(unavailable(fmt::format("plugin:window|{}", operation)));
    }
    TextResult<void> open_url(const std::string&) override {
        return std::unexpected(unavailable("plugin:opener|open_url"));
    }
    TextResult<void> reveal_in_file_manager(const std::string&) override {
        return std::unexpected(unavailable("plugin:opener|reveal_item_in_dir"));
    }
    TextResult<void> restart() override { return std::unexpected(unavailable("plugin:process|restart")); }

private:
    static std::string unavailable(std::string_view name) {
        return fmt::format("Command {} is not available in savrun-bridge", name);
    }
};

http::Response json_response(int status, const Json& body) {
    return {status, {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, json_text(body), {}};
}

http::Response text_response(int status, std::string_view text) {
    return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::string(text), {}};
}

}  // namespace

struct Bridge::Impl {
    const Dispatcher& dispatcher;
    const EmbeddedFiles& files;
    std::string token;
    std::uint16_t port = 0;
    NoWindowHost host;
    PageCalls calls{dispatcher, host};
    std::shared_ptr<EventStreams> events = std::make_shared<EventStreams>();
    // Declared last: destroyed first, so no call arrives on a dead thread.
    MainThread main_thread;
    std::unique_ptr<http::Server> server;

    Impl(const Dispatcher& d, const EmbeddedFiles& f, std::string t) : dispatcher(d), files(f), token(std::move(t)) {}

    bool host_allowed(const http::Request& request) const {
        auto host_header = request.header("host");
        if (!host_header) return false;
        return *host_header == fmt::format("127.0.0.1:{}", port) || *host_header == fmt::format("localhost:{}", port);
    }

    bool token_matches(std::string_view given) const {
        return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
    }

    bool authorized(const http::Request& request, bool query_allowed) const {
        if (auto auth = request.header("authorization"); auth && auth->starts_with("Bearer "))
            if (token_matches(auth->substr(7))) return true;
        if (query_allowed)
            if (auto given = request.query_param("token"); given && token_matches(*given)) return true;
        return false;
    }

    http::Response handle(const http::Request& request) {
        if (!host_allowed(request)) return text_response(403, "Forbidden");
        const bool ipc = request.path == "/ipc" || request.path.starts_with("/ipc/");
        const bool events_path = request.path == "/events";
        if ((ipc || events_path) && !authorized(request, events_path)) return text_response(401, "Unauthorized");
        if (ipc) return call(request);
        if (request.method != "GET" && request.method != "HEAD") return text_response(405, "Method Not Allowed");
        if (events_path) return event_stream();
        auto served = serve_front_end(files, request.path);
        if (!served) return text_response(404, "Not Found");
        http::Response response{200, {{"Content-Type", served->content_type}}, std::move(served->body), {}};
        if (served->content_security_policy)
            response.headers.emplace_back("Content-Security-Policy", *served->content_security_policy);
        return response;
    }

    http::Response call(const http::Request& request) {
        if (request.method != "POST") return text_response(405, "Method Not Allowed");
        if (request.path.size() <= 5) return text_response(404, "Not Found");
        Invocation invocation;
        invocation.command = base::percent_decode(std::string_view(request.path).substr(5));
        if (request.body.empty()) {
            invocation.args = Json::object();
        } else {
            auto parsed = Json::parse(request.body, nullptr, false);
            if (parsed.is_discarded()) invocation.args = RawBytes{request.body};
            else invocation.args = std::move(parsed);
        }
        std::promise<Json> answered;
        auto answer = answered.get_future();
        invocation.answer = Answer(invocation.command, [&answered](bool ok, Json value) {
            Json body = Json::object();
            body["ok"] = ok;
            body[ok ? "value" : "error"] = std::move(value);
            answered.set_value(std::move(body));
        });
        main_thread.post([this, invocation = std::move(invocation)]() mutable { calls.handle(std::move(invocation)); });
        return json_response(200, answer.get());
    }

    http::Response event_stream() {
        http::Response response{200,
                                {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}},
                                {},
                                {}};
        response.stream = [events = events](http::StreamWriter& out) {
            auto sub = events->subscribe();
            // A comment first, so the browser sees the stream open at once.
            bool alive = out.write(": savrun\n\n");
            int quiet_seconds = 0;
            while (alive) {
                std::string frames;
                {
                    std::unique_lock lock(sub->mutex);
                    sub->changed.wait_for(lock, std::chrono::seconds(1),
                                          [&] { return sub->closed || !sub->pending.empty(); });
                    if (sub->closed) break;
                    while (!sub->pending.empty()) {
                        frames += sub->pending.front();
                        sub->pending.pop_front();
                    }
                }
                if (!frames.empty()) {
                    quiet_seconds = 0;
                    alive = out.write(frames);
                } else if (out.stopping()) {
                    alive = false;
                } else if (++quiet_seconds >= 15) {
                    // A comment now and then notices a browser that went away.
                    quiet_seconds = 0;
                    alive = out.write(": ping\n\n");
                }
            }
            events->unsubscribe(sub);
        };
        return response;
    }
};

TextResult<std::string> new_bridge_token() {
    std::array<std::uint8_t, 32> bytes;
    if (auto err = platform::fill_random(bytes)) return std::unexpected(base::io_error_text(err));
    return base::to_hex(bytes);
}

TextResult<std::unique_ptr<Bridge>> Bridge::start(std::uint16_t port, const Dispatcher& dispatcher,
                                                  const EmbeddedFiles& files) {
    auto token = new_bridge_token();
    if (!token) return std::unexpected(std::move(token.error()));
    auto impl = std::make_shared<Impl>(dispatcher, files, std::move(*token));
    // Connections may outlive the bridge for a moment; they find it gone.
    std::weak_ptr<Impl> weak = impl;
    auto server = http::Server::start(port, [weak](const http::Request& r) {
        auto bridge = weak.lock();
        if (!bridge) return text_response(503, "Service Unavailable");
        return bridge->handle(r);
    });
    if (!server) return std::unexpected(std::move(server.error()));
    impl->port = (*server)->port();
    impl->server = std::move(*server);
    add_event_sink(impl->events);
    return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

Bridge::Bridge(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() {
    remove_event_sink(impl_->events.get());
    impl_->server->stop();
}

std::uint16_t Bridge::port() const { return impl_->port; }
const std::string& Bridge::token() const { return impl_->token; }
std::string Bridge::url() const { return fmt::format("http://127.0.0.1:{}/#token={}", impl_->port, impl_->token); }

namespace {

constexpr const char* kBridgeUsage = "usage: savrun-bridge [--port N]\n";

}  // namespace

int run_bridge_program(std::span<char*> args) {
    std::uint16_t port = 0;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--port" && i + 1 < args.size()) {
            std::string_view value = args[++i];
            unsigned number = 0;
            auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (ec != std::errc() || ptr != value.data() + value.size() || number > 65535) {
                std::fputs(kBridgeUsage, stderr);
                return 2;
            }
            port = static_cast<std::uint16_t>(number);
        } else {
            std::fputs(kBridgeUsage, stderr);
            return 2;
        }
    }

    // Blocked before any thread starts, so every thread inherits the mask
    // and only sigwait below sees these signals.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // The command side as the application prepares it, without the window,
    // the tray or the single-instance lock.
    account::register_backend_check();
    acp::register_route_check();
    auth::register_account_change_hooks();
    if (auto data = core::data_dir()) ignore_failure(core::prepare_data_dir(*data), "commands report the folder");
    refresh_path();
    ignore_failure(core::set_current_account(std::nullopt), "signing out cannot be refused");
    static ShellBuilder builder;
    register_shared_state(builder);
    register_acceptances(builder);
    register_command_handler(builder);
    const Dispatcher& dispatcher = *builder.states.get<Dispatcher>();
    auto bridge = Bridge::start(port, dispatcher, EmbeddedFiles::packed());
    if (!bridge) {
        std::fprintf(stderr, "savrun-bridge: cannot listen on 127.0.0.1:%u: %s\n", port, bridge.error().c_str());
        return 1;
    }
    std::printf("savrun-bridge listening on %s\n", (*bridge)->url().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop_signals, &received);
    // Tasks may still be running on other threads: leave without running
    // static destructors under them.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace savrun::shell
