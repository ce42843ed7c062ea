#include "account/session_slots.h"

#include <condition_variable>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "account/active_backend.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/identity.h"
#include "platform/keyring_parts.h"
#include "platform/thread.h"

namespace savrun::account {

namespace {

using base::AppError;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxPieceUnits = 1000;
constexpr std::size_t kMaxPieces = 1024;
constexpr std::string_view kEntryLabel = "Savrun: sesión de la cuenta";

AppError invalid_slot() { return AppError::plain("Identificador de ranura de sesión inválido"); }
AppError not_the_slot_owner() { return AppError::plain("La sesión no pertenece a la ranura"); }
AppError other_account() { return AppError::plain("La sesión del llavero no pertenece a la ranura"); }
AppError busy() { return AppError::plain(std::string(kSessionStoreBusyText)); }
AppError timed_out() { return AppError::plain(std::string(kSessionStoreTimeoutText)); }
AppError damaged(std::string_view detail) {
    return AppError::plain(fmt::format("Registro de sesión dañado o incompleto: {}", detail));
}
AppError cleanup_failed(const AppError& failure, const AppError& cleanup) {
    return AppError::plain(fmt::format("{}; no se pudo limpiar: {}", failure.into_string(), cleanup.into_string()));
}

// The failure of one store call: an unreachable store, or the call's own text.
AppError store_failure(const platform::KeyringError& error, std::string_view call_failed) {
    if (error.kind == platform::KeyringFailure::Unreachable)
        return AppError::plain("Llavero de sesión: no se pudo abrir la entrada");
    return AppError::plain(std::string(call_failed));
}

Result<std::string> slot_entry_name(std::string_view slot_id) {
    if (slot_id == kCurrentSlot) return std::string(kCurrentSlot);
    if (core::is_lower_uuid_text(slot_id)) return "account:" + std::string(slot_id);
    return std::unexpected(invalid_slot());
}

// What the main entry of a slot says about its parts.
struct Header {
    enum Kind { single, parts, damaged } kind = single;
    std::size_t count = 0;
};

Header read_header(std::string_view value) {
    const auto marker = platform::read_parts_marker(value);
    switch (marker.kind) {
        case platform::PartsMarker::Kind::value:
            return {};
        case platform::PartsMarker::Kind::parts:
            if (marker.count >= 1 && marker.count <= kMaxPieces) return {Header::parts, marker.count};
            break;
        case platform::PartsMarker::Kind::unreadable:
            break;
    }
    return {Header::damaged, 0};
}

// One operation's access to the entries of one service. Every single store
// call first looks at the deadline, when there is one.
class SlotStore {
public:
    SlotStore(platform::Keyring& keyring, std::string service, std::optional<Clock::time_point> deadline)
        : keyring_(keyring), service_(std::move(service)), deadline_(deadline) {}

    Result<std::optional<std::string>> read(const std::string& user) {
        TRY(before_call());
        auto value = TRY(keyring_.read(item(user)), [&](auto&& e) { return store_failure(e, "Llavero de sesión: falló la lectura"); });
        return value;
    }

    Result<void> write(const std::string& user, std::string_view value) {
        TRY(before_call());
        TRY(keyring_.write(item(user), kEntryLabel, value), [&](auto&& e) { return store_failure(e, "Llavero de sesión: falló la escritura"); });
        return {};
    }

    // Deletes one entry (a missing one counts as deleted) and makes sure it
    // is gone.
    Result<void> remove(const std::string& user) {
        TRY(before_call());
        TRY(keyring_.remove(item(user)), [&](auto&& e) { return store_failure(e, "Llavero de sesión: falló el borrado"); });
        auto still = TRY(read(user));
        if (still) return std::unexpected(AppError::plain("Llavero de sesión: la entrada persiste tras borrarla"));
        return {};
    }

private:
    platform::KeyringItem item(const std::string& user) const { return {service_, user, {}}; }

    Result<void> before_call() const {
        if (deadline_ && Clock::now() > *deadline_) return std::unexpected(timed_out());
        return {};
    }

    platform::Keyring& keyring_;
    std::string service_;
    std::optional<Clock::time_point> deadline_;
};

// What a slot holds; `owner` is the user id its session must belong to,
// when checked.
Result<SlotContent> read_slot(SlotStore& store, const std::string& entry, std::optional<std::string_view> owner) {
    using State = SlotContent::State;
    auto main = TRY(store.read(entry));
    if (!main) return SlotContent{};
    auto unusable = [](State state, AppError problem) { return SlotContent{state, std::nullopt, std::move(problem)}; };
    std::string json;
    const Header header = read_header(*main);
    if (header.kind == Header::damaged) return unusable(State::damaged, damaged("cabecera inválida"));
    if (header.kind == Header::single) {
        json = std::move(*main);
    } else {
        for (std::size_t i = 0; i < header.count; ++i) {
            auto part = TRY(store.read(platform::part_name(entry, i)));
            if (!part) return unusable(State::damaged, damaged("falta una parte"));
            auto units = base::utf16_length(*part);
            if (part->empty() || !units || *units > kMaxPieceUnits)
                return unusable(State::damaged, damaged("parte inválida"));
            json += *part;
        }
    }
    auto session = session_from_json(json);
    if (!session) return unusable(State::damaged, damaged("JSON inválido"));
    if (owner && session->user_id != *owner) return unusable(State::other_account, other_account());
    return SlotContent{State::session, std::move(session), AppError::plain("")};
}

// Keeps the first failure of several attempts.
struct FirstFailure {
    std::optional<AppError> error;
    void note(const Result<void>& result) {
        if (!result && !error) error = result.error();
    }
    Result<void> result() const {
        if (error) return std::unexpected(*error);
        return {};
    }
};

// Deletes the parts 0..count-1, every one even after a failure, then the
// main entry when they all went.
Result<void> delete_parts_then_main(SlotStore& store, const std::string& entry, std::size_t count, bool damaged) {
    FirstFailure failure;
    for (std::size_t i = 0; i < count; ++i) failure.note(store.remove(platform::part_name(entry, i)));
    if (!failure.error) failure.note(store.remove(entry));
    if (damaged) failure.note(store.remove(entry));
    return failure.result();
}

Result<void> clear_slot(SlotStore& store, const std::string& entry) {
    auto main = TRY(store.read(entry));
    const Header header = main ? read_header(*main) : Header{};
    const std::size_t count =
        header.kind == Header::parts ? header.count : header.kind == Header::damaged ? kMaxPieces : 0;
    return delete_parts_then_main(store, entry, count, header.kind == Header::damaged);
}

Result<void> write_slot(SlotStore& store, const std::string& entry, const Session& session) {
    auto json = session_to_json(session);
    if (!json) return std::unexpected(AppError::plain("No se pudo serializar la sesión"));
    const auto pieces = base::split_utf8_by_utf16_units(*json, kMaxPieceUnits);
    if (pieces.size() > kMaxPieces)
        return std::unexpected(AppError::plain("La sesión supera el límite del almacenamiento en llavero"));
    TRY(clear_slot(store, entry));

    auto store_and_check = [&]() -> Result<void> {
        if (pieces.size() <= 1) {
            TRY(store.write(entry, *json));
        } else {
            TRY(store.write(entry, platform::parts_marker(pieces.size())));
            for (std::size_t i = 0; i < pieces.size(); ++i) TRY(store.write(platform::part_name(entry, i), pieces[i]));
        }
        auto back = TRY(read_slot(store, entry, std::nullopt));
        if (back.state != SlotContent::State::session || back.session != session)
            return std::unexpected(AppError::plain("La sesión leída del llavero no coincide con la guardada"));
        return {};
    };
    auto stored = store_and_check();
    if (stored) return {};
    const std::size_t written_parts = pieces.size() <= 1 ? 0 : pieces.size();
    TRY(delete_parts_then_main(store, entry, written_parts, false), [&](auto&& e) { return cleanup_failed(stored.error(), e); });
    return stored;
}

// The store over one connection for all the calls of one operation.
Result<std::shared_ptr<platform::Keyring>> connect(const SessionSlots::Shared& shared) {
    auto store = TRY((shared.keyring ? shared.keyring : platform::keyring())->connect(), [&](auto&& e) { return store_failure(e, "Llavero de sesión: falló la conexión"); });
    return std::move(store);
}

// The reply channel between a session thread and its caller.
template <class T>
struct Reply {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Result<T>> value;
    bool finished = false;   // the thread is done, with or without a reply
    bool abandoned = false;  // the caller stopped waiting
};

enum class WhenAbandoned { nothing, clear_slot };

// Runs `operation` on a "savrun-session" thread and waits for its reply
// until the deadline. The thread outlives a caller that gave up; it shares
// only the reply and the slots' shared part (shared_ptr) and its own copies
// with it.
template <class T>
Result<T> run_on_session_thread(const std::shared_ptr<SessionSlots::Shared>& shared, const std::string& entry,
                                WhenAbandoned when_abandoned, std::function<Result<T>(SlotStore&)> operation) {
    const Clock::time_point deadline = Clock::now() + kSessionStoreDeadline;
    auto reply = std::make_shared<Reply<T>>();
    std::string service(session_service());
    auto body = [=]() {
        platform::name_current_thread("savrun-session");
        auto finish = [&] {
            std::lock_guard lock(reply->mutex);
            reply->finished = true;
            reply->changed.notify_all();
        };
        std::unique_lock store_lock(shared->busy, std::try_to_lock);
        if (!store_lock.owns_lock()) {
            std::lock_guard lock(reply->mutex);
            reply->value = std::unexpected(busy());
            reply->finished = true;
            reply->changed.notify_all();
            return;
        }
        if (Clock::now() > deadline) {
            store_lock.unlock();
            finish();
            return;
        }
        Result<T> result = std::unexpected(busy());
        try {
            auto keyring = connect(*shared);
            if (!keyring) {
                result = std::unexpected(std::move(keyring).error());
            } else {
                SlotStore store(**keyring, service, deadline);
                result = operation(store);
            }
        } catch (...) {
            // Left as "busy or unavailable": the store is in an unknown state.
        }
        bool nobody_waits;
        {
            std::lock_guard lock(reply->mutex);
            nobody_waits = reply->abandoned;
            if (!nobody_waits) {
                // The store is let go before the caller hears back, so that
                // its next operation never finds this finished one busy.
                store_lock.unlock();
                reply->value = std::move(result);
                reply->changed.notify_all();
            }
        }
        if (nobody_waits && when_abandoned == WhenAbandoned::clear_slot) {
            // Nobody hears of this any more: empty the slot with no
            // deadline, whatever fails.
            try {
                if (auto keyring = connect(*shared)) {
                    SlotStore store(**keyring, service, std::nullopt);
                    ignore_failure(clear_slot(store, entry), "the caller already answered the time-out");
                }
            } catch (...) {
            }
        }
        if (store_lock.owns_lock()) store_lock.unlock();
        finish();
    };
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        return std::unexpected(AppError::plain("No se pudo iniciar el acceso al llavero de sesión"));
    }
    std::unique_lock lock(reply->mutex);
    reply->changed.wait_until(lock, deadline, [&] { return reply->value.has_value() || reply->finished; });
    if (reply->value) return std::move(*reply->value);
    reply->abandoned = true;
    return std::unexpected(timed_out());
}

}  // namespace

std::string_view session_service() { return active_backend_is_local() ? kLocalSessionService : kSessionService; }

SessionSlots::SessionSlots(std::shared_ptr<platform::Keyring> keyring) : shared_(std::make_shared<Shared>()) {
    shared_->keyring = std::move(keyring);
}

Result<SlotContent> SessionSlots::inspect(std::string_view slot_id) {
    auto entry = TRY(slot_entry_name(slot_id));
    std::optional<std::string> owner;
    if (slot_id != kCurrentSlot) owner = std::string(slot_id);
    return run_on_session_thread<SlotContent>(shared_, entry, WhenAbandoned::nothing, [entry, owner](SlotStore& store) {
        return read_slot(store, entry, owner);
    });
}

Result<std::optional<Session>> SessionSlots::read(std::string_view slot_id) {
    auto content = TRY(inspect(slot_id));
    if (content.unusable()) return std::unexpected(std::move(content.problem));
    return std::move(content.session);
}

Result<void> SessionSlots::write(std::string_view slot_id, const Session& session) {
    auto entry = TRY(slot_entry_name(slot_id));
    if (slot_id != kCurrentSlot && session.user_id != slot_id) return std::unexpected(not_the_slot_owner());
    std::string id(slot_id);
    return run_on_session_thread<void>(shared_, entry, WhenAbandoned::clear_slot,
                                       [entry, id, session](SlotStore& store) -> Result<void> {
                                           // The same checks once more, on the thread that does the work.
                                           TRY(slot_entry_name(id));
                                           if (id != kCurrentSlot && session.user_id != id)
                                               return std::unexpected(not_the_slot_owner());
                                           return write_slot(store, entry, session);
                                       });
}

Result<void> SessionSlots::remove(std::string_view slot_id) {
    auto entry = TRY(slot_entry_name(slot_id));
    return run_on_session_thread<void>(shared_, entry, WhenAbandoned::clear_slot,
                                       [entry](SlotStore& store) { return clear_slot(store, entry); });
}

std::optional<Result<void>> SessionSlots::clear_local(const std::vector<std::string>& slot_ids,
                                                      Clock::time_point deadline) {
    std::unique_lock store_lock(shared_->busy, std::try_to_lock);
    if (!store_lock.owns_lock()) return Result<void>(std::unexpected(busy()));
    if (Clock::now() > deadline) return std::nullopt;
    auto keyring = connect(*shared_);
    if (!keyring) return Result<void>(std::unexpected(std::move(keyring).error()));
    SlotStore store(**keyring, std::string(kLocalSessionService), std::nullopt);
    for (const auto& slot_id : slot_ids) {
        auto entry = slot_entry_name(slot_id);
        if (!entry) return Result<void>(std::unexpected(entry.error()));
        auto cleared = clear_slot(store, *entry);
        if (!cleared) return cleared;
    }
    return Result<void>{};
}

}  // namespace savrun::account
