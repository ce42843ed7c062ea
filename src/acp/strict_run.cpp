#include "acp/strict_run.h"

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "acp/strict_run_internal.h"
#include "base/json_depth.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/app_version.h"
#include "core/detached_thread.h"
#include "core/process_kill.h"
#include "core/session_id.h"
#include "platform/pipe_io.h"

namespace savrun::acp {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr std::size_t kLineQueueCapacity = 16;
constexpr std::size_t kStderrKeep = 16'384;
constexpr std::size_t kMaxJsonDepth = 128;
constexpr std::size_t kErrorMessageChars = 1000;
constexpr std::chrono::milliseconds kLoopWait{50};
constexpr std::chrono::milliseconds kCancelFlush{500};
constexpr std::chrono::seconds kThreadGrace{2};

constexpr std::string_view kInvalidOutput = "Salida ACP inválida o truncada";
constexpr std::string_view kNotJsonRpc = "La salida no es JSON-RPC 2.0";
constexpr std::string_view kOutsideSession = "Actualización ACP fuera de la sesión activa";
constexpr std::string_view kTooLong = "Respuesta ACP demasiado larga";
constexpr std::string_view kUnexpectedId = "Respuesta ACP con id inesperado";
constexpr std::string_view kNoResult = "Respuesta ACP sin resultado";
constexpr std::string_view kBadVersion = "Versión ACP no compatible";
constexpr std::string_view kBadSession = "ACP no devolvió una sesión válida";
constexpr std::string_view kPermissionRefused = "El agente pidió un permiso no habilitado en Savrun";
constexpr std::string_view kCapabilityRefused = "El servidor pidió una capacidad del cliente no implementada";
constexpr std::string_view kTruncated = "Salida ACP vacía o truncada: falta el resultado del turno";
constexpr std::string_view kProcessFailed = "El proceso ACP terminó con error";
constexpr std::string_view kNoAnswer = "El agente terminó sin dar una respuesta";

// The writer's queue: unbounded, only the loop sends. Its lock is a leaf.
class WriterQueue {
public:
    void send(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // The next line, or none once closed and empty.
    std::optional<std::string> take() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return closed_ || !lines_.empty(); });
        if (lines_.empty()) return std::nullopt;
        auto line = std::move(lines_.front());
        lines_.pop_front();
        ++in_flight_;
        return line;
    }
    void written() {
        std::lock_guard lock(mutex_);
        --in_flight_;
        changed_.notify_all();
    }
    // Waits at most `limit` until every queued line was written.
    void drain(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return closed_ || (lines_.empty() && in_flight_ == 0); });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> lines_;
    int in_flight_ = 0;
    bool closed_ = false;
};

struct LineItem {
    bool is_error = false;
    std::string text;
};

// The line queue: at most 16 items, so a fast agent waits while the loop is
// busy. The reader and the writer send; the loop receives. Its lock is a leaf.
class LineQueue {
public:
    explicit LineQueue(int senders) : senders_(senders) {}
    // False once the receiver is gone.
    bool send(LineItem item) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return receiver_gone_ || items_.size() < kLineQueueCapacity; });
        if (receiver_gone_) return false;
        items_.push_back(std::move(item));
        changed_.notify_all();
        return true;
    }
    void sender_done() {
        std::lock_guard lock(mutex_);
        --senders_;
        changed_.notify_all();
    }
    void receiver_done() {
        std::lock_guard lock(mutex_);
        receiver_gone_ = true;
        changed_.notify_all();
    }
    struct Received {
        std::optional<LineItem> item;
        bool senders_gone = false;
    };
    Received receive(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return !items_.empty() || senders_ == 0; });
        if (items_.empty()) return {std::nullopt, senders_ == 0};
        auto item = std::move(items_.front());
        items_.pop_front();
        changed_.notify_all();
        return {std::move(item), false};
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<LineItem> items_;
    int senders_;
    bool receiver_gone_ = false;
};

struct Stderr {
    std::mutex mutex;  // a leaf
    std::string text;
};

std::string compact(const Json& message) { return message.dump() + "\n"; }

// Reads the agent's stdout line by line (8 KiB reads, 8 MiB per line).
void read_acp_lines(int fd, LineQueue& queue) {
    std::array<char, 8192> chunk{};
    std::string line;
    auto put_line = [&]() -> bool {
        if (!base::is_valid_utf8(line)) return queue.send({true, "Salida ACP no es UTF-8"});
        return queue.send({false, std::move(line)});
    };
    for (;;) {
        auto n = platform::read_blocking(fd, chunk);
        if (!n) {
            queue.send({true, "Línea ACP demasiado larga o ilegible"});
            return;
        }
        if (*n == 0) break;
        std::string_view rest(chunk.data(), *n);
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            const auto take = end == std::string_view::npos ? rest.size() : end + 1;
            line.append(rest.substr(0, take));
            rest.remove_prefix(take);
            if (line.size() > kStrictAcpMaxLine) {
                queue.send({true, "Línea ACP demasiado larga o ilegible"});
                return;
            }
            if (end == std::string_view::npos) break;
            if (!put_line()) return;
            line.clear();
        }
    }
    if (!line.empty()) put_line();
}

void collect_acp_stderr(int fd, Stderr& sink) {
    std::array<char, 4096> block{};
    for (;;) {
        auto n = platform::read_blocking(fd, block);
        if (!n || *n == 0) return;
        std::lock_guard lock(sink.mutex);
        if (sink.text.size() < kStderrKeep) sink.text += base::utf8_lossy(std::string_view(block.data(), *n));
    }
}

std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return std::string(text.substr(0, at));
}

// One line of the agent's output. Its failure text ends the loop; replies
// to send go to `out`.
class LineHandler {
public:
    LineHandler(AcpRunState& state, WriterQueue& out, const StrictRunWatch& watch)
        : state_(state), out_(out), watch_(watch) {}

    std::optional<std::string> handle(std::string_view line) {
        const auto parsed = base::parse_json_within_depth<Json>(line, kMaxJsonDepth);
        if (!parsed) return std::string(kInvalidOutput);
        const Json& message = *parsed;
        auto version = message.is_object() ? message.find("jsonrpc") : message.end();
        if (!message.is_object() || version == message.end() || *version != "2.0") return std::string(kNotJsonRpc);
        auto method = message.find("method");
        if (method != message.end() && method->is_string()) {
            auto id = message.find("id");
            if (id != message.end() && !id->is_null()) return request(*id, method->get<std::string>());
            if (*method == "session/update") return update(message);
            return std::nullopt;
        }
        return reply(message);
    }

private:
    std::optional<std::string> request(const Json& id, const std::string& method) {
        if (method == "session/request_permission") {
            out_.send(compact(Json{{"id", id},
                                   {"jsonrpc", "2.0"},
                                   {"result", {{"outcome", {{"outcome", "cancelled"}}}}}}));
            state_.error = std::string(kPermissionRefused);
        } else {
            out_.send(compact(Json{{"error", {{"code", -32601}, {"message", "Capacidad del cliente no implementada"}}},
                                   {"id", id},
                                   {"jsonrpc", "2.0"}}));
            state_.error = std::string(kCapabilityRefused);
        }
        return std::nullopt;
    }

    std::optional<std::string> update(const Json& message) {
        const auto text = acp_message_chunk_text(message);
        if (state_.stage < 3) {
            if (text) return std::string(kOutsideSession);
            return std::nullopt;
        }
        auto params = message.find("params");
        const Json* session = nullptr;
        if (params != message.end() && params->is_object()) {
            auto found = params->find("sessionId");
            if (found != params->end()) session = &*found;
        }
        if (!session || !session->is_string() || !state_.session_id || *session != *state_.session_id)
            return std::string(kOutsideSession);
        if (!text) return std::nullopt;
        if (state_.output.size() + text->size() > kStrictAcpMaxOutput) return std::string(kTooLong);
        state_.output += *text;
        state_.answer += *text;
        if (watch_.emit) watch_.emit(*text);
        return std::nullopt;
    }

    std::optional<std::string> reply(const Json& message) {
        auto id = message.find("id");
        if (id == message.end() || !id->is_number_integer() || id->get<std::int64_t>() < 0 ||
            id->get<std::uint64_t>() != state_.stage)
            return std::string(kUnexpectedId);
        if (auto error = message.find("error"); error != message.end()) {
            std::optional<std::string> text;
            if (error->is_object()) {
                auto words = error->find("message");
                if (words != error->end() && words->is_string()) text = first_chars(words->get<std::string>(), kErrorMessageChars);
            }
            state_.error = text ? *text : std::string("Error ACP sin detalle");
            state_.finished = true;
            return std::nullopt;
        }
        auto result = message.find("result");
        if (result == message.end() || !result->is_object()) return std::string(kNoResult);
        switch (state_.stage) {
            case 1: {
                auto version = result->find("protocolVersion");
                if (version == result->end() || !version->is_number_integer() || *version != 1)
                    return std::string(kBadVersion);
                state_.stage = 2;
                out_.send(compact(acp_request_message(2, "session/new",
                                                      Json{{"cwd", state_.cwd}, {"mcpServers", Json::array()}})));
                return std::nullopt;
            }
            case 2: {
                auto session = result->find("sessionId");
                if (session == result->end() || !session->is_string() || !core::is_valid_session_id(session->get<std::string>()))
                    return std::string(kBadSession);
                state_.session_id = session->get<std::string>();
                state_.stage = 3;
                out_.send(compact(acp_request_message(
                    3, "session/prompt",
                    Json{{"prompt", Json::array({Json{{"text", state_.prompt}, {"type", "text"}}})},
                         {"sessionId", *state_.session_id}})));
                return std::nullopt;
            }
            default: {
                auto stop = result->find("stopReason");
                if (stop != result->end() && *stop == "end_turn") {
                    state_.ok = !state_.error;
                } else {
                    state_.ok = false;
                    if (!state_.error)
                        state_.error = fmt::format("Turno ACP incompleto: {}", stop != result->end() && stop->is_string()
                                                                                  ? stop->get<std::string>()
                                                                                  : std::string("sin motivo de cierre"));
                }
                state_.finished = true;
                return std::nullopt;
            }
        }
    }

    AcpRunState& state_;
    WriterQueue& out_;
    const StrictRunWatch& watch_;
};

}  // namespace

std::optional<std::string> acp_message_chunk_text(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    auto method = message.find("method");
    if (method == message.end() || *method != "session/update") return std::nullopt;
    auto params = message.find("params");
    if (params == message.end() || !params->is_object()) return std::nullopt;
    auto update = params->find("update");
    if (update == params->end() || !update->is_object()) return std::nullopt;
    auto kind = update->find("sessionUpdate");
    if (kind == update->end() || *kind != "agent_message_chunk") return std::nullopt;
    auto content = update->find("content");
    if (content == update->end() || !content->is_object()) return std::nullopt;
    auto type = content->find("type");
    auto text = content->find("text");
    if (type == content->end() || *type != "text" || text == content->end() || !text->is_string()) return std::nullopt;
    return text->get<std::string>();
}

Json acp_request_message(std::uint64_t id, std::string_view method, Json params) {
    return Json{{"id", id}, {"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", std::move(params)}};
}

Result<AcpRunOutcome> run_acp_agent(core::ProfileChild& process, AcpRunState state, Clock::time_point start,
                                    std::uint64_t timeout_secs, std::optional<std::chrono::milliseconds> idle,
                                    const StrictRunWatch& watch) {
    if (!process.stdin_pipe()) return std::unexpected(base::AppError::plain("ACP sin stdin"));
    if (!process.stdout_pipe()) return std::unexpected(base::AppError::plain("ACP sin stdout"));
    if (!process.stderr_pipe()) return std::unexpected(base::AppError::plain("ACP sin stderr"));

    auto writer_queue = std::make_shared<WriterQueue>();
    auto lines = std::make_shared<LineQueue>(2);
    auto stderr_text = std::make_shared<Stderr>();
    auto in = std::make_shared<platform::UniqueFd>(std::move(process.stdin_pipe()));
    auto out = std::make_shared<platform::UniqueFd>(std::move(process.stdout_pipe()));
    auto err = std::make_shared<platform::UniqueFd>(std::move(process.stderr_pipe()));

    auto writer = TRY(core::start_detached([writer_queue, lines, in] {
        while (auto line = writer_queue->take()) {
            const bool failed = static_cast<bool>(platform::write_all_blocking(in->get(), *line));
            writer_queue->written();
            if (failed) {
                lines->send({true, "No se pudo escribir al servidor ACP"});
                break;
            }
        }
        in->reset();
        lines->sender_done();
    }));
    auto reader = core::start_detached([lines, out] {
        read_acp_lines(out->get(), *lines);
        lines->sender_done();
    });
    if (!reader) {
        writer_queue->close();
        return std::unexpected(std::move(reader.error()));
    }
    auto collector = core::start_detached([stderr_text, err] { collect_acp_stderr(err->get(), *stderr_text); });
    if (!collector) {
        writer_queue->close();
        lines->receiver_done();
        return std::unexpected(std::move(collector.error()));
    }

    writer_queue->send(compact(acp_request_message(
        1, "initialize",
        Json{{"clientCapabilities", {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}}},
             {"clientInfo", {{"name", "savrun"}, {"version", std::string(core::kAppVersion)}}},
             {"protocolVersion", 1}})));
    auto last_line = Clock::now();
    std::optional<std::string> reason;
    LineHandler handler(state, *writer_queue, watch);
    const auto cancel_asked = [&] { return watch.cancelled && watch.cancelled(); };
    while (!state.finished) {
        const auto now = Clock::now();
        if (cancel_asked()) reason = "cancelled";
        else if (static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - start).count()) >=
                 timeout_secs)
            reason = "timeout";
        else if (idle && now - last_line >= *idle) reason = "stalled";
        if (reason) break;
        auto received = lines->receive(kLoopWait);
        if (!received.item) {
            if (received.senders_gone || reader.value()->wait_for(std::chrono::milliseconds(0))) break;
            continue;
        }
        if (received.item->is_error) {
            state.error = std::move(received.item->text);
            break;
        }
        last_line = Clock::now();
        if (auto failure = handler.handle(received.item->text)) {
            state.error = std::move(*failure);
            break;
        }
    }

    if (reason && state.session_id) {
        writer_queue->send(compact(Json{{"jsonrpc", "2.0"},
                                        {"method", "session/cancel"},
                                        {"params", {{"sessionId", *state.session_id}}}}));
        // The notification goes out, and the agent gets a moment to end
        // on it, before the tree is killed: one moment for both.
        const auto polite_end = Clock::now() + kCancelFlush;
        writer_queue->drain(kCancelFlush);
        for (auto seen = process.try_wait(); seen && !*seen && Clock::now() < polite_end; seen = process.try_wait())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (cancel_asked()) reason = "cancelled";
    AcpRunOutcome outcome;
    // Once its exit is seen the child is reaped, and its id may name
    // another process: no kill goes to it after that.
    bool reaped = false;
    if (auto seen = process.try_wait(); seen && *seen) {
        reaped = true;
        // An agent that ended on the cancel counts as ended by the kill.
        if (!reason) {
            outcome.exited = true;
            outcome.exit_code = static_cast<std::int32_t>(**seen);
        }
    }
    Result<void> killed{std::expected<void, base::AppError>{}};
    if (!reaped) {
        killed = core::kill_tree_and_wait(process.pid());
        if (killed) {
            auto seen = process.try_wait();
            reaped = seen && *seen;
        }
    }
    writer_queue->close();
    lines->receiver_done();
    const std::array<std::pair<std::shared_ptr<core::ThreadEnd>, std::string_view>, 3> threads = {{
        {reader.value(), "stdout"}, {writer, "stdin"}, {collector.value(), "stderr"}}};
    const auto grace_end = Clock::now() + kThreadGrace;
    for (;;) {
        bool all = true;
        for (const auto& [end, name] : threads) all = all && end->wait_for(std::chrono::milliseconds(0));
        if (all || Clock::now() >= grace_end) break;
        if (!reaped) ignore_failure(core::start_kill_tree(process.pid()), "a thread still running is reported below");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const auto& [end, name] : threads) {
        if (!end->wait_for(std::chrono::milliseconds(0)))
            return std::unexpected(base::AppError::plain(fmt::format("No se pudo recoger {} del servidor ACP", name)));
        if (end->failed()) return std::unexpected(base::AppError::plain("Falló un lector o escritor ACP"));
    }
    if (!killed) return std::unexpected(std::move(killed.error()));

    outcome.ok = state.ok;
    if (reason) {
        outcome.ok = false;
        if (!state.error) state.error = std::string(state.finished ? kProcessFailed : kTruncated);
    } else if (!state.finished) {
        outcome.ok = false;
        if (!state.error) state.error = std::string(kTruncated);
    } else if (outcome.exited && outcome.exit_code != 0) {
        outcome.ok = false;
        if (!state.error) state.error = std::string(kProcessFailed);
    } else if (outcome.ok && base::trim_unicode_whitespace(state.output).empty()) {
        outcome.ok = false;
    }
    if (!outcome.ok && !state.error) state.error = std::string(kNoAnswer);
    outcome.output = std::move(state.output);
    outcome.answer = std::move(state.answer);
    outcome.error = std::move(state.error);
    outcome.session_id = std::move(state.session_id);
    outcome.reason = std::move(reason);
    {
        std::lock_guard lock(stderr_text->mutex);
        outcome.stderr_text = stderr_text->text;
    }
    return outcome;
}

}  // namespace savrun::acp
