#include "acp/connection.h"

#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "acp/connection_internal.h"
#include "base/json_depth.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/app_version.h"
#include "core/process_kill.h"
#include "platform/pipe_io.h"
#include "platform/process.h"
#include "platform/process_tree.h"

namespace savrun::acp {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 8192;
constexpr auto kWaitSlice = std::chrono::milliseconds(200);

AcpRpcError client_error(std::string message) { return AcpRpcError{kAcpClientError, std::move(message), std::nullopt}; }

bool is_u64_id(const Json& id) { return id.is_number_unsigned() || (id.is_number_integer() && id.get<std::int64_t>() >= 0); }

AcpRpcError error_of(const Json& error) {
    AcpRpcError out{kAcpInternalError, "error ACP", std::nullopt};
    if (!error.is_object()) return out;
    if (auto code = error.find("code"); code != error.end() && code->is_number_integer()) {
        if (!code->is_number_unsigned()) out.code = code->get<std::int64_t>();
        else if (code->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            out.code = static_cast<std::int64_t>(code->get<std::uint64_t>());
    }
    if (auto message = error.find("message"); message != error.end() && message->is_string())
        out.message = message->get<std::string>();
    if (auto data = error.find("data"); data != error.end()) out.data = *data;
    return out;
}

}  // namespace

// ---- Messages ----------------------------------------------------------------

AcpMessage parse_acp_message(std::string_view line) {
    auto parsed = base::parse_json_within_depth<Json>(line, kAcpMaxJsonDepth);
    if (!parsed || !parsed->is_object()) return AcpInvalid{std::string(line)};
    const Json& message = *parsed;
    auto version = message.find("jsonrpc");
    if (version == message.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0")
        return AcpInvalid{std::string(line)};
    auto params_of = [&]() -> Json {
        auto params = message.find("params");
        return params == message.end() ? Json(nullptr) : *params;
    };
    auto id = message.find("id");
    if (auto method = message.find("method"); method != message.end() && method->is_string()) {
        if (id != message.end() && !id->is_null())
            return AcpRequestMessage{method->get<std::string>(), *id, params_of()};
        return AcpNotification{method->get<std::string>(), params_of()};
    }
    if (id == message.end() || !is_u64_id(*id)) return AcpInvalid{std::string(line)};
    AcpResponse response;
    response.id = id->get<std::uint64_t>();
    if (auto error = message.find("error"); error != message.end()) {
        response.outcome = std::unexpected(error_of(*error));
    } else if (auto result = message.find("result"); result != message.end()) {
        response.outcome = *result;
    } else {
        response.outcome = Json(nullptr);
    }
    return response;
}

Json acp_initialize_params() {
    Json params = Json::object();
    params["protocolVersion"] = 1;
    params["clientCapabilities"] = {{"fs", {{"readTextFile", false}, {"writeTextFile", false}}}, {"terminal", false}};
    params["clientInfo"] = {{"name", "savrun"}, {"version", std::string(core::kAppVersion)}};
    return params;
}

base::AppError acp_failure(const AcpRpcError& error) {
    return base::AppError::plain(fmt::format("ACP {}: {}", error.code, error.message));
}

std::string acp_error_details(const AcpRpcError& error) {
    if (!error.data || !error.data->is_object()) return {};
    auto details = error.data->find("details");
    if (details == error.data->end() || details->is_null()) return {};
    const std::string text = details->is_string()
                                 ? details->get<std::string>()
                                 : details->dump(-1, ' ', false, Json::error_handler_t::replace);
    return std::string(base::trim_unicode_whitespace(base::utf8_lossy(text)));
}

std::string acp_error_words(const AcpRpcError& error) {
    constexpr std::size_t kDetailChars = 300;
    const auto details = acp_error_details(error);
    if (details.empty()) return error.message;
    const std::string cut(base::first_utf8_chars(details, kDetailChars));
    if (cut == error.message) return error.message;
    return error.message + ": " + cut;
}

bool repeats_details(const AcpRpcError& error, std::string_view line) {
    // A Node.js server logs the error it answered as a dump of the object
    // (`details: "…"`): its last line holds the details once more.
    constexpr std::size_t kCompared = 80;
    const auto details = acp_error_details(error);
    if (details.empty()) return false;
    return line.find(base::first_utf8_chars(details, kCompared)) != std::string_view::npos;
}

std::optional<std::string> last_telling_line(std::span<const std::string> lines) {
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const auto& text = *line;
        for (std::size_t at = 0; at < text.size();) {
            const auto c = base::utf8_next(text, at);
            if (!c) continue;  // a broken sequence is passed over
            if (base::is_unicode_letter_or_digit(*c)) return text;
        }
    }
    return std::nullopt;
}

AcpRpcError acp_method_not_found(std::string_view method) {
    return AcpRpcError{kAcpMethodNotFound, fmt::format("{} no está soportado", method), std::nullopt};
}

std::string acp_request_line(std::uint64_t id, std::string_view method, const Json& params) {
    Json request = Json::object();
    request["id"] = id;
    request["jsonrpc"] = "2.0";
    request["method"] = std::string(method);
    request["params"] = params;
    return request.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string acp_reply_line(const Json& id, const AcpOutcome& outcome) {
    Json reply = Json::object();
    reply["id"] = id;
    reply["jsonrpc"] = "2.0";
    if (outcome) reply["result"] = *outcome;
    else reply["error"] = {{"code", outcome.error().code}, {"message", outcome.error().message}};
    return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string acp_notification_line(std::string_view method, const Json& params) {
    Json note = Json::object();
    note["jsonrpc"] = "2.0";
    note["method"] = std::string(method);
    note["params"] = params;
    return note.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---- Reading lines ---------------------------------------------------------

std::expected<std::size_t, std::string> AcpLineReader::read_acp_line(std::string& line) {
    line.clear();
    std::array<char, kReadChunk> chunk{};
    for (;;) {
        if (auto nl = buffered_.find('\n', scanned_); nl != std::string::npos) {
            scanned_ = 0;
            if (nl + 1 > max_line_) return std::unexpected(std::string("línea demasiado larga"));
            line.assign(buffered_, 0, nl + 1);
            buffered_.erase(0, nl + 1);
            return line.size();
        }
        scanned_ = buffered_.size();
        // No line feed yet: a line already at the limit can only grow past it.
        if (buffered_.size() >= max_line_) return std::unexpected(std::string("línea demasiado larga"));
        if (ended_ || !fd_) {
            line = std::exchange(buffered_, {});
            scanned_ = 0;
            return line.size();
        }
        const std::size_t room = std::min(chunk.size(), max_line_ - buffered_.size());
        auto n = TRY(platform::read_blocking(fd_.get(), std::span<char>(chunk.data(), room)), [](auto&& e) { return base::io_error_text(e); });
        if (n == 0) {
            ended_ = true;
            continue;
        }
        buffered_.append(chunk.data(), n);
    }
}

std::string decode_acp_line(std::string_view raw) {
    std::string text = base::utf8_lossy(raw);
    std::size_t keep = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        auto c = base::utf8_next(text, pos);
        if (!c || !base::is_unicode_whitespace(*c)) keep = pos;
    }
    text.resize(keep);
    return text;
}

// ---- Waiting requests ------------------------------------------------------

void AcpReplySlot::send(AcpOutcome outcome) {
    {
        std::lock_guard lock(mutex_);
        if (outcome_ || sender_gone_) return;
        outcome_ = std::move(outcome);
    }
    changed_.notify_all();
}

void AcpReplySlot::drop_sender() {
    {
        std::lock_guard lock(mutex_);
        sender_gone_ = true;
    }
    changed_.notify_all();
}

AcpReplySlot::Wait AcpReplySlot::wait_until(Clock::time_point until, AcpOutcome& out) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, until, [&] { return outcome_.has_value() || sender_gone_; });
    if (outcome_) {
        out = std::move(*outcome_);
        outcome_.reset();
        sender_gone_ = true;
        return Wait::Outcome;
    }
    return sender_gone_ ? Wait::NoSender : Wait::Timeout;
}

void PendingRequests::insert(std::uint64_t id, std::shared_ptr<AcpReplySlot> slot) {
    std::shared_ptr<AcpReplySlot> replaced;
    {
        std::lock_guard lock(mutex_);
        auto& entry = entries_[id];
        replaced = std::exchange(entry, std::move(slot));
    }
    if (replaced) replaced->drop_sender();
}

std::shared_ptr<AcpReplySlot> PendingRequests::take(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return nullptr;
    auto slot = std::move(found->second);
    entries_.erase(found);
    return slot;
}

void PendingRequests::fail_all(const AcpRpcError& error) {
    std::map<std::uint64_t, std::shared_ptr<AcpReplySlot>> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(entries_);
    }
    for (auto& [id, slot] : taken) {
        slot->send(std::unexpected(error));
        slot->drop_sender();
    }
}

std::size_t PendingRequests::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::shared_ptr<AcpReplySlot> take_pending_reply(PendingRequests& pending, std::uint64_t id) { return pending.take(id); }

void deliver_acp_response(PendingRequests& pending, AcpResponse response) {
    if (auto slot = take_pending_reply(pending, response.id)) {
        slot->send(std::move(response.outcome));
        slot->drop_sender();
    }
}

// ---- The writer --------------------------------------------------------------

bool AcpOutbox::push(std::string line, std::shared_ptr<AcpReplySlot> on_failure) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        items_.push_back(Item{std::move(line), std::move(on_failure)});
    }
    changed_.notify_all();
    return true;
}

void AcpOutbox::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        items_.clear();
    }
    changed_.notify_all();
}

std::optional<AcpOutbox::Item> AcpOutbox::pop() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (closed_) return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    return item;
}

void AcpOutbox::fail(const std::string& io_text) {
    std::deque<Item> dropped;
    {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = io_text;
        closed_ = true;
        dropped.swap(items_);
    }
    changed_.notify_all();
    const auto error = client_error(fmt::format("No se pudo escribir al servidor ACP: {}", io_text));
    for (auto& item : dropped)
        if (item.on_failure) item.on_failure->send(std::unexpected(error));
}

std::optional<std::string> AcpOutbox::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

std::expected<void, std::string> write_acp_line(int fd, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    if (auto err = platform::write_all_blocking(fd, line)) return std::unexpected(base::io_error_text(err));
    return {};
}

void acp_writer_loop(AcpOutbox& outbox, platform::UniqueFd stdin_pipe) {
    while (auto item = outbox.pop()) {
        if (auto written = write_acp_line(stdin_pipe.get(), item->line); !written) {
            if (item->on_failure)
                item->on_failure->send(
                    std::unexpected(client_error(fmt::format("No se pudo escribir al servidor ACP: {}", written.error()))));
            outbox.fail(written.error());
            break;
        }
    }
    stdin_pipe.reset();
}

// ---- The server process ------------------------------------------------------

AcpProcess::AcpProcess(platform::SpawnedChild child, AcpServerPids& registry)
    : pid_(static_cast<std::uint32_t>(child.pid)), registry_(&registry), plain_(std::move(child)) {}

AcpProcess::AcpProcess(core::ProfileChild child) : pid_(child.pid()), profile_(std::move(child)) {}

AcpProcess::AcpProcess(AcpProcess&&) noexcept = default;
AcpProcess& AcpProcess::operator=(AcpProcess&&) noexcept = default;

platform::UniqueFd AcpProcess::take_stdin() {
    return profile_ ? std::move(profile_->stdin_pipe()) : std::move(plain_.stdin_fd);
}
platform::UniqueFd AcpProcess::take_stdout() {
    return profile_ ? std::move(profile_->stdout_pipe()) : std::move(plain_.stdout_fd);
}
platform::UniqueFd AcpProcess::take_stderr() {
    return profile_ ? std::move(profile_->stderr_pipe()) : std::move(plain_.stderr_fd);
}

void AcpProcess::kill() {
    if (status_) return;
    if (profile_) {
        ignore_failure(core::kill_tree_and_wait(pid_), "a tree that cannot be stopped is reaped at release");
        return;
    }
    // Taken out of the registry and killed in one hold of its lock, so the
    // shutdown never kills a number that was reused; the wait comes after.
    std::optional<core::PendingKill> started;
    registry_->remove(pid_, [&] {
        if (auto kill = core::start_kill_tree(pid_)) started = std::move(*kill);
    });
    if (started) ignore_failure(core::wait_kill_tree(std::move(*started)), "the end is awaited by close");
    // The process itself, should the tree kill have missed it; it is ours
    // and not reaped yet.
    ignore_failure(platform::kill_child(static_cast<platform::ProcessId>(pid_)), "the child may have ended already; its reaping reports the end");
}

Result<std::uint32_t> AcpProcess::wait() {
    if (status_) return *status_;
    if (profile_) {
        status_ = TRY(profile_->wait());
        return *status_;
    }
    const int raw = TRY(registry_->wait(pid_));
    status_ = static_cast<std::uint32_t>(platform::exit_code_of(raw));
    return *status_;
}

Result<AcpProcess> spawn_acp_server(const core::Command& command, AcpServerPids& registry) {
    std::optional<platform::SpawnedChild> child;
    auto spec = command.spawn_spec();
    // Its own group and the tree's mark, so that its stop reaches every
    // descendant.
    spec.own_process_group = true;
    spec.mark_tree = true;
    TRY(registry.start([&]() -> Result<std::uint32_t> {
        auto spawned = platform::spawn(spec);
        if (!spawned)
            return std::unexpected(
                base::AppError::plain("No se pudo iniciar el servidor ACP: " + base::io_error_text(spawned.error())));
        child.emplace(std::move(*spawned));
        return static_cast<std::uint32_t>(child->pid);
    }));
    return AcpProcess(std::move(*child), registry);
}

Result<AcpProcess> spawn_acp_server_for(const core::Identity& identity, const core::Command& command) {
    auto child = TRY(core::spawn_guarded(identity, command, false));
    return AcpProcess(std::move(child));
}

// ---- The connection ----------------------------------------------------------

AcpConnection::AcpConnection(AcpProcess process, std::shared_ptr<AcpOutbox> outbox)
    : process_(std::move(process)), pid_(process_.pid()), outbox_(std::move(outbox)) {}

void AcpConnection::adopt_thread(std::shared_ptr<core::ThreadEnd> end) {
    std::lock_guard lock(threads_mutex_);
    threads_.push_back(std::move(end));
}

bool AcpConnection::wait_threads(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<core::ThreadEnd>> threads;
    {
        std::lock_guard lock(threads_mutex_);
        threads = threads_;
    }
    const auto until = Clock::now() + limit;
    for (auto& end : threads) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (!end->wait_for(std::max(left, std::chrono::milliseconds(0)))) return false;
    }
    return true;
}

void AcpConnection::kill_process() {
    std::lock_guard lock(process_mutex_);
    process_.kill();
}

Result<std::uint32_t> AcpConnection::wait_process() {
    std::lock_guard lock(process_mutex_);
    return process_.wait();
}

Result<AcpPipes> take_acp_pipes(AcpProcess& process) {
    AcpPipes pipes{process.take_stdin(), process.take_stdout(), process.take_stderr()};
    if (!pipes.stdin_pipe) return std::unexpected(base::AppError::plain("El servidor ACP no abrió su entrada"));
    if (!pipes.stdout_pipe) return std::unexpected(base::AppError::plain("El servidor ACP no abrió su salida"));
    if (!pipes.stderr_pipe)
        return std::unexpected(base::AppError::plain("El servidor ACP no abrió su salida de errores"));
    return pipes;
}

Result<void> start_acp_writer(AcpConnection& connection, platform::UniqueFd stdin_pipe) {
    auto shared_pipe = std::make_shared<platform::UniqueFd>(std::move(stdin_pipe));
    auto end = TRY(core::start_detached(
        [outbox = connection.outbox(), shared_pipe] { acp_writer_loop(*outbox, std::move(*shared_pipe)); }));
    connection.adopt_thread(std::move(end));
    return {};
}

void end_acp_connection(AcpConnection& connection) {
    connection.closed()->store(true);
    connection.outbox()->close();
    connection.pending()->fail_all(client_error(std::string(kAcpClosedText)));
}

void read_acp_messages(AcpLineReader& reader, AcpConnection& connection,
                       const std::function<void(AcpMessage&)>& on_message) {
    std::string raw;
    for (;;) {
        auto n = reader.read_acp_line(raw);
        if (!n || *n == 0) break;
        const auto line = decode_acp_line(raw);
        if (line.empty()) continue;
        auto message = parse_acp_message(line);
        if (auto* response = std::get_if<AcpResponse>(&message)) deliver_acp_response(*connection.pending(), std::move(*response));
        else on_message(message);
    }
    end_acp_connection(connection);
    reader.close();
}

void acp_reader_loop(AcpLineReader& reader, AcpConnection& connection, const AcpRequestHandler& handler,
                     const AcpLineSink& lines) {
    read_acp_messages(reader, connection, [&](AcpMessage& message) {
        if (auto* other = std::get_if<AcpInvalid>(&message)) {
            if (lines) lines(other->text);
            return;
        }
        auto* request = std::get_if<AcpRequestMessage>(&message);
        if (!request) return;
        auto outcome = handler ? handler(request->method, request->params)
                               : AcpOutcome(std::unexpected(acp_method_not_found(request->method)));
        (void)connection.outbox()->push(acp_reply_line(request->id, outcome));
    });
}

void drain_acp_stderr(AcpLineReader& reader, const AcpLineSink& lines) {
    std::string raw;
    for (;;) {
        auto n = reader.read_acp_line(raw);
        if (!n || *n == 0) break;
        if (!lines) continue;
        if (const auto line = decode_acp_line(raw); !line.empty()) lines(line);
    }
    reader.close();
}

Result<std::shared_ptr<AcpConnection>> start_acp_connection(AcpProcess process, AcpRequestHandler handler,
                                                            AcpLineSink lines) {
    auto pipes = take_acp_pipes(process);
    auto connection = std::make_shared<AcpConnection>(std::move(process), std::make_shared<AcpOutbox>());
    if (!pipes) {
        stop_acp_server(*connection);
        return std::unexpected(pipes.error());
    }
    auto started = [&]() -> Result<void> {
        TRY(start_acp_writer(*connection, std::move(pipes->stdin_pipe)));
        auto err_reader = std::make_shared<AcpLineReader>(std::move(pipes->stderr_pipe));
        connection->adopt_thread(
            TRY(core::start_detached([err_reader, lines] { drain_acp_stderr(*err_reader, lines); })));
        auto out_reader = std::make_shared<AcpLineReader>(std::move(pipes->stdout_pipe));
        connection->adopt_thread(TRY(core::start_detached([out_reader, connection, handler = std::move(handler), lines] {
            acp_reader_loop(*out_reader, *connection, handler, lines);
        })));
        return {};
    }();
    if (!started) {
        stop_acp_server(*connection);
        return std::unexpected(started.error());
    }
    return connection;
}

AcpOutcome acp_request(AcpConnection& connection, std::string_view method, Json params,
                       std::chrono::milliseconds timeout, const std::atomic<bool>* cancel) {
    if (connection.closed()->load()) return std::unexpected(client_error(std::string(kAcpClosedText)));
    const auto id = connection.take_id();
    auto slot = std::make_shared<AcpReplySlot>();
    connection.pending()->insert(id, slot);
    if (!connection.outbox()->push(acp_request_line(id, method, params), slot)) {
        (void)connection.pending()->take(id);
        if (auto failure = connection.outbox()->failure())
            return std::unexpected(client_error(fmt::format("No se pudo escribir al servidor ACP: {}", *failure)));
        return std::unexpected(client_error(std::string(kAcpClosedText)));
    }
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        AcpOutcome outcome;
        switch (slot->wait_until(std::min(Clock::now() + kWaitSlice, deadline), outcome)) {
            case AcpReplySlot::Wait::Outcome:
                // A failed write reaches the slot while its entry still waits.
                (void)connection.pending()->take(id);
                return outcome;
            case AcpReplySlot::Wait::NoSender:
                return std::unexpected(client_error(std::string(kAcpClosedText)));
            case AcpReplySlot::Wait::Timeout:
                break;
        }
        if (cancel && cancel->load()) {
            (void)connection.pending()->take(id);
            return std::unexpected(client_error(std::string(kAcpCancelledText)));
        }
        if (Clock::now() >= deadline) {
            (void)connection.pending()->take(id);
            return std::unexpected(client_error(fmt::format("El servidor ACP no respondió a {} a tiempo", method)));
        }
    }
}

bool acp_notify(AcpConnection& connection, std::string_view method, const Json& params) {
    if (connection.closed()->load()) return false;
    return connection.outbox()->push(acp_notification_line(method, params));
}

void stop_acp_server(AcpConnection& connection) {
    connection.closed()->store(true);
    connection.kill_process();
}

Result<std::uint32_t> close_acp_server(AcpConnection& connection) {
    // The writer lets standard input go once it has no line left to write.
    connection.outbox()->close();
    stop_acp_server(connection);
    return connection.wait_process();
}

// ---- Models ------------------------------------------------------------------

std::optional<AcpModel> next_acp_model(Json::const_iterator& at, Json::const_iterator end) {
    for (; at != end; ++at) {
        const Json& entry = *at;
        if (!entry.is_object()) continue;
        std::optional<std::string> id;
        if (auto model_id = entry.find("modelId"); model_id != entry.end() && model_id->is_string())
            id = model_id->get<std::string>();
        else if (auto plain = entry.find("id"); plain != entry.end() && plain->is_string())
            id = plain->get<std::string>();
        if (!id) continue;
        std::string name = *id;
        if (auto named = entry.find("name"); named != entry.end() && named->is_string()) name = named->get<std::string>();
        ++at;
        return AcpModel{std::move(*id), std::move(name)};
    }
    return std::nullopt;
}

}  // namespace savrun::acp
