// The session runner: start, initialize, session, prompt, and the end's
// classification.
#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "acp/connection_internal.h"
#include "acp/json_members.h"
#include "acp/session_internal.h"
#include "base/text.h"
#include "core/npm_failure.h"

namespace savrun::acp {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Bounds how late a stall is noticed and, roughly, how long joining the watchdog takes once the
// session is done.
constexpr auto kWatchdogEvery = 50ms;
constexpr auto kCancelWatchEvery = 20ms;
// For the mode and model requests, whose failure does not end the run. It is a fixed limit, not
// cut to the run's remaining time.
constexpr auto kOptionalRequestTimeout = 30s;
// How long the runner waits for the connection's threads once the server
// is stopped; a pipe held by an escaped descendant does not hold the run.
constexpr auto kThreadsPatience = 5s;

struct SessionFailure {
    AcpRpcError error;
};

// What an answered prompt leaves. A missing stop_reason is not a failure: the run then ends with
// no outcome, which means success.
struct DriveResult {
    std::optional<std::string> stop_reason;
    std::string session_id;
};

// For runs that end before a turn could begin: there is no text, usage or stop reason to report.
AcpSessionOutcome start_failure(std::string text) {
    AcpSessionOutcome outcome;
    outcome.failure = std::move(text);
    outcome.outcome = "error";
    return outcome;
}

// The session's remaining time: at least 1 s, at most `cap` when given.
milliseconds remaining(const AcpSessionConfig& config, Clock::time_point start,
                       std::optional<milliseconds> cap = std::nullopt) {
    const auto spent = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    auto left = config.timeout - spent;
    // The floor gives a request some time even when the deadline is spent: with a timeout of 1,800
    // s and 1,799.6 s gone, the 400 ms left become 1 s. The cap comes after it, so at the start of
    // that run a cap of 120 s gives 120 s.
    if (left <= 1s) left = 1s;
    if (cap && left > *cap) left = *cap;
    return left;
}

// Only a JSON true counts, so a capability that is missing, null or a text reads as not offered.
bool is_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

// The search is case-sensitive: callers pass lowered text, and the phrases must be written in
// lower case.
bool contains_any(std::string_view text, std::span<const std::string_view> phrases) {
    return std::ranges::any_of(phrases, [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

constexpr std::string_view kNoConnection = "Connection error.";

// The first match wins, so the order is the rule. What the run itself did, a cancel or a stall,
// comes before what the error says, because stopping an agent can produce errors of its own. A
// stall outranks a cancel when both are set.
std::optional<std::string> classify_failure(const AcpRpcError& error, bool cancelled, bool stalled) {
    if (cancelled && !stalled) return "cancelled";
    if (stalled) return "stalled";
    if (error.message.find("no respondió") != std::string::npos) return "timeout";
    if (error.code == -32000) return "auth";
    // The OpenAI SDK's words for a request that reached no server (an ACP
    // adapter built on it, such as Qwen Code, passes them on).
    if (error.message.starts_with(kNoConnection) || acp_error_details(error).starts_with(kNoConnection))
        return "network";
    static constexpr std::array<std::string_view, 7> kAuthPhrases = {
        "invalid api key", "incorrect api key", "invalid_api_key", "unauthorized", "401", "authentication failed",
        "api key"};
    const auto lower = base::unicode_lower(error.message);
    const bool limit = is_limit_message(error.message);
    // Limit words outrank the key phrases, because a quota error often mentions the key: "401:
    // quota exceeded for this api key" matches both lists and ends as "limit", not "auth".
    if (contains_any(lower, kAuthPhrases) && !limit) return "auth";
    if (limit) return "limit";
    return "error";
}

// The prompt's watcher: the first time stop is set it sends session/cancel
// once. After a user's cancel (not a stall) an agent that does not end its
// turn within the grace has its server stopped.
class CancelWatcher {
public:
    // Must be built before the prompt request, which blocks the caller's thread. `cancel` may be
    // null; then only the shared stop flag wakes the watcher.
    CancelWatcher(AcpConnection& connection, SessionShared& shared, const std::atomic<bool>* cancel,
                  std::string session_id, milliseconds grace)
        : connection_(connection), shared_(shared), cancel_(cancel), session_id_(std::move(session_id)),
          grace_(grace) {
        try {
            // Started in the body, once the flags that run() reads are initialised.
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // Without the watcher the turn still ends by its answer or its
            // deadline.
        }
    }
    // Joins on each way out of the scope, since the thread uses this object and destroying a
    // joinable std::thread ends the process.
    ~CancelWatcher() { finish(); }

    // Can be called twice: the caller calls it to settle forced_stop() before reading it, and the
    // destructor calls it again, when there is nothing left to join.
    void finish() {
        prompt_done_.store(true);
        if (thread_.joinable()) thread_.join();
    }
    bool forced_stop() const { return forced_stop_.load(); }

private:
    void run() {
        while (!prompt_done_.load()) {
            // The user's cancel is seen here at once, not a watchdog round later.
            if (shared_.stop.load() || (cancel_ && cancel_->load())) {
                (void)acp_notify(connection_, "session/cancel", Json{{"sessionId", session_id_}});
                // Leaving the loop here is what keeps the notification to a single one.
                break;
            }
            std::this_thread::sleep_for(kCancelWatchEvery);
        }
        // The grace applies only to a user's cancel of a prompt still waiting; a stall ends the
        // watcher here.
        if (prompt_done_.load() || shared_.stalled.load() || !cancel_ || !cancel_->load()) return;
        const auto until = Clock::now() + grace_;
        while (!prompt_done_.load()) {
            if (Clock::now() >= until) {
                forced_stop_.store(true);
                // Stopping the server ends its output, and the reader then fails the waiting
                // prompt request, which frees the caller. With a grace of 500 ms and rounds of 20
                // ms this comes about 500 to 520 ms after the cancel was sent.
                stop_acp_server(connection_);
                return;
            }
            std::this_thread::sleep_for(kCancelWatchEvery);
        }
    }

    // Borrowed, like the two members below: they must outlive this object, whose join keeps the
    // thread from using them later.
    AcpConnection& connection_;
    SessionShared& shared_;
    const std::atomic<bool>* cancel_;
    std::string session_id_;
    milliseconds grace_;
    std::atomic<bool> prompt_done_{false};
    std::atomic<bool> forced_stop_{false};
    std::thread thread_;
};

// Runs the protocol in its fixed order on the caller's thread; TRY leaves at the first error of a
// required step. `forced_stop` is written only after the prompt, so an earlier return leaves the
// caller's value as it was.
std::expected<DriveResult, AcpRpcError> drive_acp_session(const AcpSessionConfig& config, Clock::time_point start,
                                                          AcpConnection& connection, SessionShared& shared,
                                                          const std::atomic<bool>* cancel, bool& forced_stop) {
    // Given to the requests before the prompt, so that a cancel or a stall need not wait for their
    // time limits.
    const std::atomic<bool>* stop = &shared.stop;
    auto init = TRY(acp_request(connection, "initialize", acp_initialize_params(), remaining(config, start, 120s), stop));
    shared.touch();
    // Unlike the mode and the model, a failed authentication ends the session, and it has to come
    // before session/new.
    if (config.auth_method_id) {
        TRY(acp_request(connection, "authenticate", Json{{"methodId", *config.auth_method_id}},
                                remaining(config, start, 60s), stop));
        shared.touch();
    }

    const Json& mcp = json_member(json_member(init, "agentCapabilities"), "mcpCapabilities");
    const bool http = is_true(json_member(mcp, "http"));
    const bool sse = is_true(json_member(mcp, "sse"));
    Json admitted = Json::array();
    std::vector<std::string> admitted_names;
    std::vector<core::RunStep> refused;
    for (const auto& entry : config.mcp_servers) {
        bool ok = true;
        // Only URL entries depend on the server's capabilities; other entries are admitted as they
        // are. A server that offers just "http" gets its "http" entries, while an "sse" entry is
        // refused and shown as a warning.
        if (const auto* url = std::get_if<McpUrlEntry>(&entry))
            ok = (url->type == "http" && http) || (url->type == "sse" && sse);
        if (ok) {
            admitted.push_back(mcp_entry_json(entry));
            admitted_names.push_back(mcp_entry_name(entry));
        } else {
            refused.push_back(core::RunStep{core::StepKind::Warn, core::StepLevel::Warn,
                                            fmt::format("{} no se dio al agente: no admite servidores por URL",
                                                        mcp_entry_name(entry)),
                                            std::nullopt, std::nullopt});
        }
    }
    if (config.step_sink) {
        if (!admitted_names.empty()) {
            // The admitted names go into one step, joined as "a, b"; each refused server gets a
            // step of its own.
            std::string names;
            for (const auto& name : admitted_names) names += (names.empty() ? "" : ", ") + name;
            const core::RunStep step{core::StepKind::Step, core::StepLevel::Info, "Conectores disponibles", names,
                                     std::nullopt};
            config.step_sink(std::span<const core::RunStep>(&step, 1));
        }
        for (const auto& step : refused) config.step_sink(std::span<const core::RunStep>(&step, 1));
    }

    // Only the admitted servers are sent. There is no cap here, so starting them may use all the
    // time the run has left.
    auto created = TRY(acp_request(connection, "session/new", Json{{"cwd", config.cwd}, {"mcpServers", admitted}},
                               remaining(config, start), stop));
    const Json& id = json_member(created, "sessionId");
    // Every later request carries this id, so the run cannot go on without it.
    if (!id.is_string()) return std::unexpected(AcpRpcError{kAcpClientError, "El servidor no devolvió una sesión", {}});
    DriveResult result;
    result.session_id = id.get<std::string>();

    // Tests presence, not content: an empty mode is sent too, while an empty model below is not.
    if (config.mode) {
        auto set = config.mode_as_config_option
                       ? acp_request(connection, "session/set_config_option",
                                     Json{{"sessionId", result.session_id}, {"configId", "mode"}, {"value", *config.mode}},
                                     kOptionalRequestTimeout, stop)
                       : acp_request(connection, "session/set_mode",
                                     Json{{"sessionId", result.session_id}, {"modeId", *config.mode}},
                                     kOptionalRequestTimeout, stop);
        (void)set;  // the turn runs with the server's default mode
    }
    if (config.model && !config.model->empty()) {
        auto set = acp_request(connection, "session/set_model",
                               Json{{"sessionId", result.session_id}, {"modelId", *config.model}},
                               kOptionalRequestTimeout, stop);
        (void)set;  // the turn runs with the server's default model
    }

    // Restarts the idle time, so that a slow set-up is not counted against the agent's turn.
    shared.touch();
    Json prompt = Json::array({Json{{"type", "text"}, {"text", config.prompt}}});
    CancelWatcher watcher(connection, shared, cancel, result.session_id, config.cancel_grace);
    // The stop flag is deliberately not given: a cancel or a stall reaches the agent through the
    // watcher, and this request keeps waiting for the agent's own answer, which brings the stop
    // reason.
    auto answered = acp_request(connection, "session/prompt", Json{{"sessionId", result.session_id}, {"prompt", prompt}},
                                remaining(config, start), nullptr);
    // Joined before forced_stop is read, so the flag can no longer change.
    watcher.finish();
    forced_stop = watcher.forced_stop();
    if (!answered) return std::unexpected(answered.error());
    result.stop_reason = json_text_member(*answered, "stopReason");
    return result;
}

// Turns a user's cancel and an idle stall into the one stop flag the rest of the session watches.
// Without an idle limit only the cancel is looked at.
void watchdog_loop(SessionShared& shared, const std::atomic<bool>* cancel, std::optional<milliseconds> idle_limit) {
    while (!shared.done.load()) {
        if (cancel && cancel->load()) shared.stop.store(true);
        if (idle_limit) {
            const auto now = std::chrono::duration_cast<milliseconds>(Clock::now() - shared.started).count();
            const auto last = static_cast<std::int64_t>(shared.last_activity.load());
            // Both times are milliseconds since the session's start. Activity may be recorded
            // after `now` was taken, which would give a negative idle time, hence the floor of
            // zero. With a limit of 60,000, a last activity at 5,000 becomes a stall at 65,000.
            const auto idle = std::max<std::int64_t>(0, now - last);
            if (idle >= idle_limit->count()) {
                // Set before stop, so that a thread woken by stop can already tell a stall from a
                // user's cancel.
                shared.stalled.store(true);
                shared.stop.store(true);
            }
        }
        std::this_thread::sleep_for(kWatchdogEvery);
    }
}

// Turns a started process into a connection with its writer and both readers running. On failure
// the process is closed here, so the caller has only the error to report.
Result<std::shared_ptr<AcpConnection>> start_session_connection(AcpProcess process, SessionReaderWiring& wiring) {
    // The pipes are taken out first because the process is moved into the connection next.
    auto pipes = take_acp_pipes(process);
    auto connection = std::make_shared<AcpConnection>(std::move(process), std::make_shared<AcpOutbox>());
    // Must be set before the output reader starts: its thread gets a copy of the wiring and uses
    // the connection at once.
    wiring.connection = connection;
    if (!pipes) {
        stop_acp_server(*connection);
        ignore_failure(close_acp_server(*connection), "the start failed already");
        return std::unexpected(pipes.error());
    }
    // A lambda of its own, so that TRY can leave at the first failed start and the clean-up below
    // still runs.
    auto started = [&]() -> Result<void> {
        TRY(start_acp_writer(*connection, std::move(pipes->stdin_pipe)));
        // The threads are detached and may outlast the bounded wait at the end of the run, so each
        // closure shares ownership of its reader and of the state it uses.
        auto err_reader = std::make_shared<AcpLineReader>(std::move(pipes->stderr_pipe));
        connection->adopt_thread(
            TRY(core::start_detached([err_reader, shared = wiring.shared] { session_stderr_loop(*err_reader, *shared); })));
        auto out_reader = std::make_shared<AcpLineReader>(std::move(pipes->stdout_pipe));
        connection->adopt_thread(
            TRY(core::start_detached([out_reader, wiring] { session_reader_loop(*out_reader, wiring); })));
        return {};
    }();
    if (!started) {
        ignore_failure(close_acp_server(*connection), "the start failed already");
        return std::unexpected(started.error());
    }
    return connection;
}

}  // namespace

std::optional<core::RunStep> take_say_step(AcpSessionState& state) {
    // Emptied even when blank, so stray white space is dropped instead of opening the next step.
    const auto said = std::exchange(state.say_text, {});
    if (base::trim_unicode_whitespace(said).empty()) return std::nullopt;
    return core::RunStep{core::StepKind::Say, core::StepLevel::Info, core::truncate_ellipsis(said, 700), std::nullopt,
                         std::nullopt};
}

bool is_limit_message(std::string_view text) {
    static constexpr std::array<std::string_view, 7> kLimitPhrases = {
        "quota", "rate limit", "rate-limit", "resource_exhausted", "resource exhausted", "429", "usage limit"};
    // Lowers the text itself, so callers pass the message as it came. A phrase counts anywhere in
    // it: "HTTP 429" is a limit.
    return contains_any(base::unicode_lower(text), kLimitPhrases);
}

AcpSessionOutcome run_acp_session(const AcpSessionLaunch& launch, const AcpSessionConfig& config) {
    // Taken before the server is started, so the start-up time counts against the run's deadline.
    const auto start = Clock::now();
    // Shared, because a reader held up by an open pipe may still use it after this function has
    // returned.
    auto shared = std::make_shared<SessionShared>(start);
    const std::atomic<bool>* cancel = launch.cancel.get();

    SessionReaderWiring wiring;
    wiring.shared = shared;
    wiring.step_sink = config.step_sink;
    wiring.text_sink = launch.text_sink;
    wiring.handler.shared = shared;
    wiring.handler.step_sink = config.step_sink;
    // The limits are copied, so the reader's thread does not depend on the caller's config.
    wiring.handler.limits = PermissionLimits{config.allowed_commands, config.connectors, config.edits_allowed,
                                             config.commands_allowed, config.fetch_allowed};

    auto command = launch.server;
    // A server whose command names no folder of its own works in the run's
    // project folder, as its session does.
    if (!command.cwd() && !config.cwd.empty()) command.current_dir(config.cwd);
    command.stdin_mode(platform::StdioMode::Pipe)
        .stdout_mode(platform::StdioMode::Pipe)
        .stderr_mode(platform::StdioMode::Pipe);
    // Stays as the answer when there is neither an identity nor a registry to start the server
    // with.
    Result<AcpProcess> process = std::unexpected(base::AppError::plain("Savrun se está cerrando"));
    // An identity takes precedence: the registry is then not used, even if one was given.
    if (config.identity) {
        command.creation_flags(core::CreationFlags{.no_console = true});
        process = spawn_acp_server_for(*config.identity, command);
    } else if (launch.server_pids) {
        process = spawn_acp_server(command, *launch.server_pids);
    }
    if (!process) return start_failure(process.error().message());
    auto connection = start_session_connection(std::move(*process), wiring);
    if (!connection) return start_failure(connection.error().message());

    std::thread watchdog;
    try {
        // Holding `shared` by reference is enough here, since this thread is joined before the
        // function returns.
        watchdog = std::thread([&shared, cancel, idle = config.idle_limit] { watchdog_loop(*shared, cancel, idle); });
    } catch (const std::system_error& e) {
        ignore_failure(close_acp_server(**connection), "the session never began");
        return start_failure(std::string("No se pudo crear un hilo de la ejecución: ") + e.what());
    }
    bool forced_stop = false;
    auto driven = drive_acp_session(config, start, **connection, *shared, cancel, forced_stop);
    // Ends the watchdog's loop; the join below then waits for about one round at most.
    shared->done.store(true);
    if (config.step_sink) {
        // Words after the last tool call have not been taken by any step yet, so they become the
        // closing one. The reader may still be adding text, hence the lock, which is released
        // before the sink is called.
        std::optional<core::RunStep> say;
        {
            std::lock_guard lock(shared->mutex);
            say = take_say_step(shared->state);
        }
        if (say) config.step_sink(std::span<const core::RunStep>(&*say, 1));
    }

    // The server goes before its outcome is read: what it wrote to standard
    // error before it went is read to the end first, so a failure's detail
    // does not depend on how far that reader had come.
    stop_acp_server(**connection);
    watchdog.join();
    ignore_failure(close_acp_server(**connection), "the server's exit status is not part of the outcome");
    (void)(*connection)->wait_threads(kThreadsPatience);

    AcpSessionOutcome outcome;
    std::vector<std::string> captured;
    {
        // The wait above is bounded, so a reader may still be running: the results are copied
        // under the lock.
        std::lock_guard lock(shared->mutex);
        outcome.text = shared->state.text;
        outcome.used = shared->state.used;
        captured = shared->state.captured_lines;
    }
    // Both flags serve to explain a failure. A turn that was answered is judged by its stop reason
    // instead, where a stall only changes what "cancelled" means.
    const bool cancelled = cancel && cancel->load();
    const bool stalled = shared->stalled.load();
    if (!driven) {
        outcome.outcome = classify_failure(driven.error(), cancelled, stalled);
        // An agent stopped for ignoring a user's cancel ends as cancelled
        // with nothing to explain.
        if (forced_stop && cancelled && !stalled) {
            outcome.outcome = "cancelled";
        } else {
            outcome.failure = acp_error_words(driven.error());
            // npx that could not fetch the adapter says why on its error
            // code line, not on its last one (the path of its log).
            std::string joined;
            for (const auto& line : captured) joined.append(line).append("\n");
            // npm's own words come first; otherwise the last telling line is added, unless the
            // error's details already say it. The result reads as the error, then " · ", then the
            // detail.
            if (auto npm = core::npm_failure_words(joined))
                outcome.failure = fmt::format("{} · {}", outcome.failure, *npm);
            else if (auto line = last_telling_line(captured); line && !repeats_details(driven.error(), *line))
                outcome.failure = fmt::format("{} · {}", outcome.failure, *line);
        }
    } else {
        outcome.stop_reason = driven->stop_reason;
        // Only these two reasons change the outcome; any other, or none, leaves it empty, which
        // means success. The answer "cancelled" also follows a stall, because the watcher sends
        // the same session/cancel for both.
        if (driven->stop_reason == "refusal") {
            outcome.outcome = "error";
            outcome.failure = "El agente rechazó la petición";
        } else if (driven->stop_reason == "cancelled") {
            outcome.outcome = stalled ? "stalled" : "cancelled";
        }
    }

    return outcome;
}

}  // namespace savrun::acp
