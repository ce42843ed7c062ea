#include "shell/bridge.h"
#include "shell/shell.h"

#include <array>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/encoding.h"
#include "core/data_dir.h"
#include "core/identity.h"
#include "local_supabase/local_backend.h"
#include "mcp/mcp.h"
#include "mcp/oauth_http.h"
#include "platform/memory.h"
#include "platform/process_tree.h"
#include "platform/random.h"
#include "platform/signals.h"
#include "shell/app_shell.h"
#include "shell/bridge_event_streams.h"
#include "shell/bridge_main_thread.h"
#include "shell/bridge_routes.h"
#include "shell/host_chooser.h"
#include "shell/orderly_stop.h"
#include "shell/shell.h"
#include "shell/stop_targets.h"
#include "shell/startup.h"
#include "voz/voz.h"

namespace savrun::shell {

namespace {

// The bridge has no window: what only the window can do is refused, and a
// file choice gets the paths the bridge was started with (none: cancelled),
// so that tests in a browser can drive the pickers.
class NoWindowHost : public ShellHost {
public:
    explicit NoWindowHost(std::vector<std::string> chosen) : chosen_(std::move(chosen)) {}
    CommandResult window_operation(std::string_view operation, const Json&) override {
        return std::unexpected(unavailable(fmt::format("plugin:window|{}", operation)));
    }
    Result<void> open_url(const std::string&) override { return std::unexpected(unavailable("plugin:opener|open_url")); }
    Result<void> reveal_in_file_manager(const std::string&) override {
        return std::unexpected(unavailable("plugin:opener|reveal_item_in_dir"));
    }
    Result<void> restart() override { return std::unexpected(unavailable("plugin:process|restart")); }
    void choose_paths(platform::FileChoice, std::function<void(std::vector<std::string>)> done) override {
        done(chosen_);
    }

private:
    std::vector<std::string> chosen_;

    static base::AppError unavailable(std::string_view name) {
        return base::AppError::plain(fmt::format("Command {} is not available in savrun-bridge", name));
    }
};

}  // namespace

struct Bridge::Impl {
    const Dispatcher& dispatcher;
    const EmbeddedFiles& files;
    EventHub& hub;
    BridgeOptions options;
    BridgeGate gate;
    std::uint16_t port = 0;
    std::string token;
    NoWindowHost host{options.chosen_paths};
    PageCalls calls{dispatcher, host};
    std::shared_ptr<BridgeEventStreams> events = std::make_shared<BridgeEventStreams>();
    // Declared after what its calls use and before the server: the server
    // stops first, so no call arrives on a finished thread.
    BridgeMainThread main_thread;
    std::unique_ptr<http::Server> server;

    Impl(const Dispatcher& d, const EmbeddedFiles& f, EventHub& h, BridgeOptions o, std::uint16_t p, std::string t)
        : dispatcher(d), files(f), hub(h), options(std::move(o)), gate(p, t), port(p), token(std::move(t)) {}

    void handle(http::Request& request, http::Reply reply) {
        switch (bridge_route(request)) {
            case BridgeRoute::Command: return call(request, std::move(reply));
            case BridgeRoute::Events: return open_events(std::move(reply));
            case BridgeRoute::Drop: return drop(request, std::move(reply));
            case BridgeRoute::File: return reply.send(front_end_response(files, request));
        }
    }

    void call(http::Request& request, http::Reply reply) {
        Invocation invocation = bridge_invocation(request);
        const http::ReplyDeadline deadline = reply.deadline();
        const std::string command = invocation.command;
        invocation.answer = Answer(invocation.command, [reply = std::move(reply)](bool ok, Json value) mutable {
            reply.send(json_text_response(200, answer_text(ok, value)));
        });
        // A row that leaves its caller's thread anyway is handed on from
        // here: one thread hand-off less, and the calls keep their order. A
        // short call of an any-order row (a few paths) is answered right
        // here, on the server's thread, and goes out with no hand-off.
        if (dispatcher.runs_off_caller(invocation.command)) {
            dispatcher.dispatch(std::move(invocation));
        } else {
            main_thread.post([this, invocation = std::move(invocation)]() mutable {
                read_arguments_text(invocation);
                calls.handle(std::move(invocation));
            });
        }
        // The shell's own refusal of a call whose handler never answered,
        // unless the answer is in already.
        if (!deadline.answered())
            deadline.answer_by(std::chrono::steady_clock::now() + options.answer_bound,
                               json_text_response(200, answer_text(false, Json(unanswered_text(command)))));
    }

    // Tests only: files "dropped" on the window that the bridge stands for.
    void drop(const http::Request& request, http::Reply reply) {
        if (!options.accept_drops) return reply.send(text_response(404, "Not Found"));
        auto paths = dropped_paths(request.body);
        if (!paths) return reply.send(text_response(400, "Bad Request"));
        hub.emit(kFileDropEvent, file_drop_payload(*paths));
        reply.send(json_response(200, Json::object()));
    }

    void open_events(http::Reply reply) {
        http::StreamOptions stream;
        // A comment now and then notices a browser that went away.
        stream.heartbeat = ": ping\n\n";
        // A page too far behind hears that events were dropped, and takes a
        // run's output from the run's answer instead.
        stream.lag_notice = events_lost_frame();
        // A page that reads slower than an agent writes gets every event
        // still: a few MiB wait in memory, the rest in a temporary file.
        stream.max_queued_bytes = 4 * 1024 * 1024;
        stream.max_spilled_bytes = std::size_t{512} * 1024 * 1024;
        auto opened = reply.open_stream(
            {200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-store"}}, {}}, std::move(stream));
        // A comment first, so the browser sees the stream open at once.
        events->add(std::move(opened), ": savrun\n\n");
    }
};

Result<std::string> new_bridge_token() {
    std::array<std::uint8_t, 32> bytes;
    if (auto err = platform::fill_random(bytes)) return std::unexpected(base::AppError::plain(base::io_error_text(err)));
    return base::to_hex(bytes);
}

Result<std::unique_ptr<Bridge>> Bridge::start(std::uint16_t port, const Dispatcher& dispatcher,
                                              const EmbeddedFiles& files, EventHub& hub, BridgeOptions options) {
    auto token = TRY(new_bridge_token());
    // Bound first, so that the bridge knows its port, and served only once
    // the bridge is whole: the request loops read it from their start.
    auto server = TRY(http::Server::bind(port, options.limits));
    auto impl = std::make_shared<Impl>(dispatcher, files, hub, std::move(options), server->port(), std::move(token));
    std::weak_ptr<Impl> weak = impl;
    http::Handler handler;
    handler.check_head = [weak](const http::Request& head) -> http::HeadVerdict {
        auto bridge = weak.lock();
        if (!bridge) return {text_response(503, "Service Unavailable"), false};
        return bridge->gate.check(head);
    };
    handler.handle = [weak](http::Request& request, http::Reply reply) {
        auto bridge = weak.lock();
        if (!bridge) return reply.send(text_response(503, "Service Unavailable"));
        bridge->handle(request, std::move(reply));
    };
    impl->server = std::move(server);
    TRY(impl->server->serve(std::move(handler)));
    hub.add(impl->events);
    return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

Bridge::Bridge(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() {
    impl_->hub.remove(impl_->events.get());
    impl_->server->stop();
}

std::uint16_t Bridge::port() const { return impl_->port; }
const std::string& Bridge::token() const { return impl_->token; }
std::string Bridge::url() const { return fmt::format("http://127.0.0.1:{}/#token={}", impl_->port, impl_->token); }

void Bridge::choose_paths(platform::FileChoice choice, std::function<void(std::vector<std::string>)> done) {
    impl_->main_thread.post([impl = impl_, choice = std::move(choice), done = std::move(done)]() mutable {
        impl->host.choose_paths(std::move(choice), std::move(done));
    });
}

namespace {

constexpr const char* kBridgeUsage =
    "usage: savrun-bridge [--port N] [--choose PATH]... [--drops] [--voice-engine PATH]\n"
    "                     [--jira-connect-to HOST:PORT:HOST2:PORT2]... [--jira-ca FILE] [--docker PATH]\n"
    "       savrun-bridge --motor-voz\n";

// The command side as the application prepares it, without the window,
// the tray or the single-instance lock.
const Dispatcher& prepare_bridge_command_side(ShellBuilder& builder) {
    const auto started = std::chrono::system_clock::now();
    register_start_up_hooks();
    if (auto data = core::data_dir()) {
        ignore_failure(core::prepare_data_dir(*data), "commands report the folder");
        core::remove_stale_temporaries(*data, started);
    }
    // As in the application: descendants that leave their process group stay
    // children of this process, so that a tree kill still finds them.
    if (auto ec = platform::become_child_subreaper())
        std::fprintf(stderr, "savrun-bridge: no se pudo adoptar a los procesos huérfanos: %s\n", ec.message().c_str());
    prepare_command_side(builder);
    return *builder.states.get<Dispatcher>();
}

}  // namespace

int run_bridge_program(std::span<char*> args) {
    // The bridge plays the helper roles too, as the application does: the
    // meetings and process trees it starts run its own executable.
    if (auto code = run_helper_role(std::vector<std::string>(args.begin(), args.end()))) return *code;
    // An agent's flood passes through large buffers; freed, they go back.
    platform::keep_large_blocks_apart();
    std::uint16_t port = 0;
    BridgeOptions options;
    // Tests only: the program started as a meeting's voice engine.
    std::optional<std::string> voice_engine;
    // Tests only: the connections of the Jira connector, of the MCP server
    // test and of OAuth connections go to a loopback stand-in whose
    // certificate authority is the only one trusted.
    std::vector<std::string> jira_connect_to;
    std::optional<std::string> jira_ca;
    // Tests only: the docker program of the local backend (an unpacked client).
    std::optional<std::string> docker;
    for (std::size_t i = 1; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--choose" && i + 1 < args.size()) {
            options.chosen_paths.emplace_back(args[++i]);
        } else if (arg == "--drops") {
            options.accept_drops = true;
        } else if (arg == "--voice-engine" && i + 1 < args.size()) {
            voice_engine = args[++i];
        } else if (arg == "--jira-connect-to" && i + 1 < args.size()) {
            jira_connect_to.emplace_back(args[++i]);
        } else if (arg == "--jira-ca" && i + 1 < args.size()) {
            jira_ca = args[++i];
        } else if (arg == "--docker" && i + 1 < args.size()) {
            docker = args[++i];
        } else if (arg == "--port" && i + 1 < args.size()) {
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

    // Before any thread starts, so that every thread inherits the mask and
    // only the wait below sees these signals.
    platform::hold_stop_signals();

    // Lives until the process ends below.
    ShellBuilder builder;
    const Dispatcher& dispatcher = prepare_bridge_command_side(builder);
    if (voice_engine) builder.states.get<voz::Juntas>()->engine_program = *voice_engine;
    if (auto* local = builder.states.get<local_supabase::LocalBackend>(); local && docker)
        local->docker_candidates = {*docker};
    if (!jira_connect_to.empty() || jira_ca) {
        platform::HttpClientSettings network;
        network.connect_to = std::move(jira_connect_to);
        if (jira_ca) network.trust_only_ca_file = *jira_ca;
        if (auto* jira = builder.states.get<mcp::JiraConnector>()) {
            jira->client.connect_to = network.connect_to;
            jira->client.trust_only_ca_file = network.trust_only_ca_file;
        }
        // No command has run yet: the MCP client is replaced before any use.
        if (auto* http = builder.states.get<mcp::McpHttp>()) *http = mcp::McpHttp(network);
        mcp::detail::set_oauth_test_network(network.connect_to, network.trust_only_ca_file);
    }
    auto bridge = Bridge::start(port, dispatcher, EmbeddedFiles::packed(), *builder.states.get<EventHub>(),
                                std::move(options));
    if (!bridge) {
        std::fprintf(stderr, "savrun-bridge: cannot listen on 127.0.0.1:%u: %s\n", port,
                     bridge.error().into_string().c_str());
        return 1;
    }
    if (auto* chooser = builder.states.get<HostChooser>())
        chooser->set([b = bridge->get()](platform::FileChoice choice, HostChooser::Done done) {
            b->choose_paths(std::move(choice), std::move(done));
        });
    std::printf("savrun-bridge listening on %s\n", (*bridge)->url().c_str());
    std::fflush(stdout);

    platform::wait_for_stop_signal();
    // What the commands started is stopped, as the application's exit does.
    std::set<std::uint32_t> stopped;
    stop_all_work(process_stop_targets(builder.states), stopped);
    // Tasks may still be running on other threads: leave without running
    // static destructors under them.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace savrun::shell
