#include "voz/meetings.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <shared_mutex>

#include "base/encoding.h"
#include "base/json_depth.h"
#include "base/utf8.h"
#include "core/child_env.h"
#include "core/data_dir.h"
#include "core/detached_thread.h"
#include "core/process_kill.h"
#include "core/profile_child.h"
#include "platform/pipe_io.h"
#include "platform/process_info.h"
#include "platform/random.h"
#include "platform/thread.h"
#include "voz/engine/line_reader.h"
#include "voz/meetings_state.h"
#include "voz/meetings_internal.h"
#include "voz/models_internal.h"

namespace savrun::voz {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// An engine's event line longer than this is cut there (and then skipped:
// it no longer parses).
constexpr std::size_t kMaxEventLineBytes = 1024 * 1024;
constexpr std::size_t kMaxStderrLineBytes = 8 * 1024;
constexpr std::size_t kStderrLinesKept = 20;
// Forwarded values nest no deeper than the engine's own events.
constexpr std::size_t kMaxEventDepth = 64;
// The standard error's reader ends soon after the engine was let go; a
// grandchild that kept the pipe is not waited for longer.
constexpr auto kStderrJoinLimit = std::chrono::seconds(2);
constexpr std::string_view kStopOrder = "{\"orden\":\"detener\"}\n";

base::AppError not_active_plain() { return base::AppError::plain("Esa junta ya no está en curso"); }

bool same_meeting(const MeetingSession& session, const std::string& sesion, const core::Identity& caller) {
    return session.session_id == sesion && session.owner.generation == caller.generation &&
           session.owner.user_id == caller.user_id;
}

// The last lines of the engine's standard error, handed from its reader.
struct StderrTail {
    std::mutex lock;  // Lock order: a leaf lock.
    std::deque<std::string> lines;
};

struct ReaderContext {
    explicit ReaderContext(core::ProfileChild engine) : child(std::move(engine)) {}

    std::shared_ptr<Juntas> keep;  // the state, when owned by the registry
    Juntas* juntas = nullptr;
    core::ProfileChild child;
    core::Identity identity;
    std::string session_id;
    platform::UniqueFd engine_stdout;
    std::shared_ptr<StderrTail> stderr_tail;
    std::shared_ptr<core::ThreadEnd> stderr_end;
};

// Emits one "juntas-evento" while the meeting's account is still current;
// false when it is not (or the page could not be reached).
bool emit_meeting_event(Juntas& juntas, const core::Identity& identity, const std::string& session_id,
                        Json evento) {
    std::shared_lock hold(core::current_account_lock());
    if (!core::identity_matches_locked(identity)) return false;
    if (!juntas.events) return true;
    Json payload = Json::object();
    core::json_write_identity_field(payload, identity);
    payload["sesion"] = session_id;
    payload["evento"] = std::move(evento);
    return juntas.events->emit(kMeetingEvent, payload).has_value();
}

void read_engine_stderr(platform::UniqueFd pipe, StderrTail& tail) {
    platform::name_current_thread("voz-stderr");
    LineReader lines(std::move(pipe), kMaxStderrLineBytes);
    for (;;) {
        auto line = lines.next();
        if (line.kind == PipeLine::Kind::end) break;
        std::lock_guard hold(tail.lock);
        tail.lines.push_back(base::utf8_lossy(line.text));
        if (tail.lines.size() > kStderrLinesKept) tail.lines.pop_front();
    }
    lines.close();
}

void read_engine_events(ReaderContext& context) {
    platform::name_current_thread("voz-lector");
    Juntas& juntas = *context.juntas;
    bool ended_itself = false;
    LineReader lines(std::move(context.engine_stdout), kMaxEventLineBytes);
    for (;;) {
        auto line = lines.next();
        if (line.kind == PipeLine::Kind::end) break;
        if (line.kind == PipeLine::Kind::cut) continue;
        auto value = base::parse_json_within_depth<Json>(line.text, kMaxEventDepth);
        if (!value) continue;
        if (value->is_object()) {
            auto tag = value->find("evento");
            if (tag != value->end() && tag->is_string() && (*tag == "error" || *tag == "fin")) ended_itself = true;
        }
        if (!emit_meeting_event(juntas, context.identity, context.session_id, std::move(*value))) break;
    }
    lines.close();

    bool still_active = false;
    {
        std::optional<MeetingSession> ended;
        std::lock_guard hold(juntas.lock);
        if (juntas.session && juntas.session->session_id == context.session_id) {
            ended = std::exchange(juntas.session, std::nullopt);
            still_active = true;
        }
    }
    context.child.release();
    if (context.stderr_end) context.stderr_end->wait_for(kStderrJoinLimit);
    if (ended_itself) return;

    Json evento = Json::object();
    if (still_active) {
        std::optional<std::string> last;
        {
            std::lock_guard hold(context.stderr_tail->lock);
            if (!context.stderr_tail->lines.empty()) last = context.stderr_tail->lines.back();
        }
        base::AppError error = last ? base::AppError("VOZ_ENGINE_EXITED_DETAIL",
                                                     "El motor de voz se cerró inesperadamente: " + *last)
                                          .param("detalle", *last)
                                    : base::AppError("VOZ_ENGINE_EXITED", "El motor de voz se cerró inesperadamente");
        evento["evento"] = "error";
        evento["texto"] = error.into_string();
    } else {
        evento["evento"] = "cancelada";
    }
    ignore_failure(emit_meeting_event(juntas, context.identity, context.session_id, std::move(evento)),
                   "the meeting's last word reaches only a current account");
}

Result<fs::path> engine_program(const Juntas& juntas) {
    if (!juntas.engine_program.empty()) return juntas.engine_program;
    auto own = TRY(platform::own_executable_path(), [&](auto&& e) { return base::AppError::plain(base::io_error_text(e)); });
    return fs::path(own);
}

}  // namespace

std::string new_session_id() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
    const auto random = platform::random_bytes(4);
    return std::to_string(seconds) + "-" + base::to_hex(std::span<const std::uint8_t>(random));
}

namespace {

// A start in progress holds the one meeting place; every way out of the
// start gives it back unless the meeting took it.
class StartReservation {
public:
    explicit StartReservation(Juntas& juntas) : juntas_(juntas) {}
    ~StartReservation() {
        if (!held_) return;
        std::lock_guard hold(juntas_.lock);
        juntas_.starting = false;
    }
    StartReservation(const StartReservation&) = delete;
    StartReservation& operator=(const StartReservation&) = delete;

    // Under the lock: false when a meeting runs or starts already.
    bool take_locked() {
        if (juntas_.session || juntas_.starting) return false;
        juntas_.starting = true;
        held_ = true;
        return true;
    }
    // Under the lock: the meeting replaces the reservation.
    void fill_locked(MeetingSession session) {
        juntas_.session = std::move(session);
        juntas_.starting = false;
        held_ = false;
    }

private:
    Juntas& juntas_;
    bool held_ = false;
};

}  // namespace

Result<Json> juntas_iniciar(Juntas& juntas, const std::optional<core::Identity>& identity, const std::string& modo,
                            const std::optional<std::string>& archivo, std::optional<bool> guardar_audio) {
    const auto owner = TRY(core::require_identity(identity));
    StartReservation reservation(juntas);
    {
        std::lock_guard hold(juntas.lock);
        if (!reservation.take_locked())
            return std::unexpected(base::AppError("JUNTAS_ALREADY_ACTIVE", "Ya hay una junta en curso"));
    }
    const auto models = TRY(voice_models_dir());
    if (!missing_voice_models(models).empty())
        return std::unexpected(base::AppError("JUNTAS_MODELS_MISSING", "Primero descarga los modelos de voz"));
    const std::string session_id = new_session_id();
    auto scoped = core::scoped_data_dir();
    if (!scoped) return std::unexpected(base::AppError::plain("No se encontró la carpeta de datos de Savrun"));
    const fs::path folder = *scoped / "juntas" / owner.user_id / session_id;
    if (auto made = core::create_private_dir(folder))
        return std::unexpected(
            base::AppError::plain("No se pudo crear la carpeta de la junta: " + base::io_error_text(made)));

    // Keys in byte order: the object is a sorted map.
    nlohmann::json order = nlohmann::json::object();
    order["modelos"] = base::utf8_lossy(models.string());
    order["carpeta"] = base::utf8_lossy(folder.string());
    order["guardar_audio"] = guardar_audio.value_or(true);
    if (modo == "importar") {
        std::error_code error;
        const bool file = archivo && fs::exists(fs::path(*archivo), error) && !fs::is_directory(fs::path(*archivo), error);
        if (!file) return std::unexpected(base::AppError("JUNTAS_FILE_MISSING", "Elige una grabación que exista"));
        order["orden"] = "importar";
        order["archivo"] = *archivo;
    } else if (modo == "grabar") {
        order["orden"] = "grabar";
    } else {
        return std::unexpected(
            base::AppError("JUNTAS_MODE_UNKNOWN", "Modo de junta desconocido: " + modo).param("modo", modo));
    }

    const auto program = TRY(engine_program(juntas));
    auto command = core::temp_dir_command(program);
    command.arg("--motor-voz")
        .stdin_mode(platform::StdioMode::Pipe)
        .stdout_mode(platform::StdioMode::Pipe)
        .stderr_mode(platform::StdioMode::Pipe);
    // The engine is a process of the account: a change of account or the
    // exit kills it.
    auto child = TRY(core::spawn_guarded(owner, command, false));
    platform::UniqueFd engine_stdin = std::move(child.stdin_pipe());
    if (!engine_stdin) return std::unexpected(base::AppError::plain("Sin stdin del motor de voz"));
    platform::UniqueFd engine_stdout = std::move(child.stdout_pipe());
    if (!engine_stdout) return std::unexpected(base::AppError::plain("Sin stdout del motor de voz"));
    platform::UniqueFd engine_stderr = std::move(child.stderr_pipe());
    if (!engine_stderr) return std::unexpected(base::AppError::plain("Sin stderr del motor de voz"));
    const std::string line = order.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (auto failed = platform::write_all_within(engine_stdin.get(), line, kOrderWriteLimit))
        return std::unexpected(
            base::AppError::plain("No se pudo hablar con el motor de voz: " + base::io_error_text(failed)));

    {
        std::lock_guard hold(juntas.lock);
        reservation.fill_locked(MeetingSession{session_id, owner, std::move(engine_stdin), child.pid(), modo == "grabar"});
    }

    auto context = std::make_shared<ReaderContext>(std::move(child));
    context->keep = juntas.weak_from_this().lock();
    context->juntas = &juntas;
    context->identity = owner;
    context->session_id = session_id;
    context->engine_stdout = std::move(engine_stdout);
    context->stderr_tail = std::make_shared<StderrTail>();
    auto stderr_pipe = std::make_shared<platform::UniqueFd>(std::move(engine_stderr));
    auto stderr_end = core::start_detached([pipe = stderr_pipe, tail = context->stderr_tail] {
        read_engine_stderr(std::move(*pipe), *tail);
    });
    if (stderr_end) context->stderr_end = *stderr_end;
    // Without its thread the engine is let go with the context, and the
    // meeting ends when the exit flow or a cancel clears it.
    ignore_failure(core::start_detached([context] { read_engine_events(*context); }),
                   "a reader that cannot start leaves the meeting to the cancel");

    Json answer = Json::object();
    answer["id"] = session_id;
    answer["carpeta"] = base::utf8_lossy(folder.string());
    return answer;
}

Result<Json> juntas_detener(Juntas& juntas, const std::optional<core::Identity>& identity, const std::string& sesion) {
    const auto caller = TRY(core::require_identity(identity));
    std::lock_guard hold(juntas.lock);
    if (!juntas.session || !same_meeting(*juntas.session, sesion, caller)) return std::unexpected(not_active_plain());
    if (auto failed = platform::write_all_within(juntas.session->engine_stdin.get(), kStopOrder, kOrderWriteLimit))
        return std::unexpected(base::AppError::plain("No se pudo detener la junta: " + base::io_error_text(failed)));
    return Json(nullptr);
}

Result<Json> juntas_cancelar(Juntas& juntas, const std::optional<core::Identity>& identity,
                             const std::string& sesion) {
    const auto caller = TRY(core::require_identity(identity));
    std::optional<MeetingSession> cancelled;
    core::PendingKill kill;
    {
        std::lock_guard hold(juntas.lock);
        if (!juntas.session || !same_meeting(*juntas.session, sesion, caller))
            return std::unexpected(base::AppError("JUNTAS_NOT_ACTIVE", "Esa junta ya no está en curso"));
        cancelled = std::exchange(juntas.session, std::nullopt);
        kill = TRY(core::start_kill_tree(cancelled->engine_pid));
    }
    TRY(core::wait_kill_tree(kill));
    cancelled.reset();
    return Json(nullptr);
}

}  // namespace savrun::voz
