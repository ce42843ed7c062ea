#include "account/session_slots.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "account/active_backend.h"
#include "base/utf8.h"
#include "platform/thread.h"

namespace savrun::account {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxPieceUnits = 1000;
constexpr std::size_t kMaxPieces = 1024;

constexpr std::string_view kInvalidSlotText = "Identificador de ranura de sesión inválido";
constexpr std::string_view kNotTheSlotOwnerText = "La sesión no pertenece a la ranura";

std::string text(std::string_view t) { return std::string(t); }
std::string damaged(std::string_view detail) { return text(kDamagedSlotPrefix) + ": " + text(detail); }

// Admits one thread at a time to the session entries in the whole process.
// Taken with try_lock only, so it never makes anybody wait.
std::mutex& session_store_lock() {
    static std::mutex lock;
    return lock;
}

// Guards the choice of store; operations copy the pointer when they start.
std::mutex& entries_choice_lock() {
    static std::mutex lock;
    return lock;
}
std::shared_ptr<CredentialEntries>& chosen_entries() {
    static std::shared_ptr<CredentialEntries> entries;
    return entries;
}
std::shared_ptr<CredentialEntries> current_entries() {
    std::lock_guard lock(entries_choice_lock());
    if (!chosen_entries()) chosen_entries() = system_credential_entries();
    return chosen_entries();
}

bool is_lower_uuid(std::string_view id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

TextResult<std::string> slot_entry_name(std::string_view slot_id) {
    if (slot_id == kCurrentSlot) return text(kCurrentSlot);
    if (is_lower_uuid(slot_id)) return "account:" + text(slot_id);
    return std::unexpected(text(kInvalidSlotText));
}

std::string part_name(const std::string& entry, std::size_t index) { return entry + "__P" + std::to_string(index); }

// What the main entry of a slot says about its parts.
struct Header {
    enum Kind { single, parts, damaged } kind = single;
    std::size_t count = 0;
};

Header read_header(std::string_view value) {
    if (!value.starts_with(kPartsHeaderPrefix)) return {};
    std::string_view number = value.substr(kPartsHeaderPrefix.size());
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty() || number.size() > 10) return {Header::damaged, 0};
    std::size_t count = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return {Header::damaged, 0};
        count = count * 10 + static_cast<std::size_t>(c - '0');
    }
    if (count < 1 || count > kMaxPieces) return {Header::damaged, 0};
    return {Header::parts, count};
}

// One operation's access to the entries of one service. Every single store
// call first looks at the deadline, when there is one.
class SlotStore {
public:
    SlotStore(CredentialEntries& entries, std::string service, std::optional<Clock::time_point> deadline)
        : entries_(entries), service_(std::move(service)), deadline_(deadline) {}

    TextResult<std::optional<std::string>> read(const std::string& user) {
        SAVRUN_TRY_VOID(before_call());
        auto value = entries_.read(service_, user);
        if (!value)
            return std::unexpected(text(value.error() == CredentialFailure::open_failed
                                            ? "Llavero de sesión: no se pudo abrir la entrada"
                                            : "Llavero de sesión: falló la lectura"));
        return *value;
    }

    TextResult<void> write(const std::string& user, std::string_view value) {
        SAVRUN_TRY_VOID(before_call());
        auto written = entries_.write(service_, user, value);
        if (!written)
            return std::unexpected(text(written.error() == CredentialFailure::open_failed
                                            ? "Llavero de sesión: no se pudo abrir la entrada"
                                            : "Llavero de sesión: falló la escritura"));
        return {};
    }

    // Deletes one entry (a missing one counts as deleted) and makes sure it
    // is gone.
    TextResult<void> remove(const std::string& user) {
        SAVRUN_TRY_VOID(before_call());
        auto removed = entries_.remove(service_, user);
        if (!removed)
            return std::unexpected(text(removed.error() == CredentialFailure::open_failed
                                            ? "Llavero de sesión: no se pudo abrir la entrada"
                                            : "Llavero de sesión: falló el borrado"));
        auto still = SAVRUN_TRY(read(user));
        if (still) return std::unexpected(text("Llavero de sesión: la entrada persiste tras borrarla"));
        return {};
    }

private:
    TextResult<void> before_call() const {
        if (deadline_ && Clock::now() > *deadline_) return std::unexpected(text(kSessionStoreTimeoutText));
        return {};
    }

    CredentialEntries& entries_;
    std::string service_;
    std::optional<Clock::time_point> deadline_;
};

// The stored session of a slot; `owner` is the user id the session must
// belong to, when checked.
TextResult<std::optional<Session>> read_slot(SlotStore& store, const std::string& entry,
                                             std::optional<std::string_view> owner) {
    auto main = SAVRUN_TRY(store.read(entry));
    if (!main) return std::optional<Session>{};
    std::string json;
    Header header = read_header(*main);
    if (header.kind == Header::damaged) return std::unexpected(damaged("cabecera inválida"));
    if (header.kind == Header::single) {
        json = std::move(*main);
    } else {
        for (std::size_t i = 0; i < header.count; ++i) {
            auto part = SAVRUN_TRY(store.read(part_name(entry, i)));
            if (!part) return std::unexpected(damaged("falta una parte"));
            auto units = base::utf16_length(*part);
            if (part->empty() || !units || *units > kMaxPieceUnits) return std::unexpected(damaged("parte inválida"));
            json += *part;
        }
    }
    auto session = session_from_json(json);
    if (!session) return std::unexpected(damaged("JSON inválido"));
    if (owner && session->user_id != *owner) return std::unexpected(text(kSlotOfAnotherUserText));
    return session;
}

// Keeps the first failure of several attempts.
struct FirstFailure {
    std::optional<std::string> text;
    void note(const TextResult<void>& result) {
        if (!result && !text) text = result.error();
    }
    TextResult<void> result() const {
        if (text) return std::unexpected(*text);
        return {};
    }
};

// Deletes the parts 0..count-1, every one even after a failure, then the
// main entry when they all went.
TextResult<void> delete_parts_then_main(SlotStore& store, const std::string& entry, std::size_t count, bool damaged) {
    FirstFailure failure;
    for (std::size_t i = 0; i < count; ++i) failure.note(store.remove(part_name(entry, i)));
    if (!failure.text) failure.note(store.remove(entry));
    if (damaged) failure.note(store.remove(entry));
    return failure.result();
}

TextResult<void> clear_slot(SlotStore& store, const std::string& entry) {
    auto main = SAVRUN_TRY(store.read(entry));
    Header header = main ? read_header(*main) : Header{};
    std::size_t count = header.kind == Header::parts ? header.count : header.kind == Header::damaged ? kMaxPieces : 0;
    return delete_parts_then_main(store, entry, count, header.kind == Header::damaged);
}

TextResult<void> write_slot(SlotStore& store, const std::string& entry, const Session& session) {
    auto json = session_to_json(session);
    if (!json) return std::unexpected(text("No se pudo serializar la sesión"));
    auto pieces = split_session_text(*json);
    if (pieces.size() > kMaxPieces)
        return std::unexpected(text("La sesión supera el límite del almacenamiento en llavero"));
    SAVRUN_TRY_VOID(clear_slot(store, entry));

    auto store_and_check = [&]() -> TextResult<void> {
        if (pieces.size() == 1) {
            SAVRUN_TRY_VOID(store.write(entry, *json));
        } else {
            SAVRUN_TRY_VOID(store.write(entry, text(kPartsHeaderPrefix) + std::to_string(pieces.size())));
            for (std::size_t i = 0; i < pieces.size(); ++i)
                SAVRUN_TRY_VOID(store.write(part_name(entry, i), pieces[i]));
        }
        auto back = SAVRUN_TRY(read_slot(store, entry, std::nullopt));
        if (!back || *back != session)
            return std::unexpected(text("La sesión leída del llavero no coincide con la guardada"));
        return {};
    };
    auto stored = store_and_check();
    if (stored) return {};
    std::size_t written_parts = pieces.size() == 1 ? 0 : pieces.size();
    auto cleaned = delete_parts_then_main(store, entry, written_parts, false);
    if (!cleaned) return std::unexpected(stored.error() + "; no se pudo limpiar: " + cleaned.error());
    return stored;
}

// After the caller of a write or a delete stopped waiting: empty the slot
// with no deadline, ignoring every failure.
void clear_slot_unattended(CredentialEntries& entries, const std::string& service, const std::string& entry) {
    SlotStore store(entries, service, std::nullopt);
    (void)clear_slot(store, entry);
}

// The reply channel between a session thread and its caller.
template <class T>
struct Reply {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<TextResult<T>> value;
    bool finished = false;   // the thread is done, with or without a reply
    bool abandoned = false;  // the caller stopped waiting
};

enum class WhenAbandoned { nothing, clear_slot };

// Runs `operation` on a "savrun-session" thread and waits for its reply
// until the deadline. The thread outlives a caller that gave up; it shares
// only the reply (shared_ptr) and its own copies with it.
template <class T>
TextResult<T> run_on_session_thread(const std::string& entry, WhenAbandoned when_abandoned,
                                    std::function<TextResult<T>(SlotStore&)> operation) {
    const Clock::time_point deadline = Clock::now() + kSessionStoreDeadline;
    auto reply = std::make_shared<Reply<T>>();
    auto entries = current_entries();
    std::string service(session_service());
    auto body = [=]() {
        platform::name_current_thread("savrun-session");
        auto finish = [&] {
            std::lock_guard lock(reply->mutex);
            reply->finished = true;
            reply->changed.notify_all();
        };
        std::unique_lock store_lock(session_store_lock(), std::try_to_lock);
        if (!store_lock.owns_lock()) {
            std::lock_guard lock(reply->mutex);
            reply->value = std::unexpected(text(kSessionStoreBusyText));
            reply->finished = true;
            reply->changed.notify_all();
            return;
        }
        if (Clock::now() > deadline) {
            store_lock.unlock();
            finish();
            return;
        }
        TextResult<T> result = std::unexpected(text(kSessionStoreBusyText));
        try {
            SlotStore store(*entries, service, deadline);
            result = operation(store);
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
            try {
                clear_slot_unattended(*entries, service, entry);
            } catch (...) {
            }
        }
        if (store_lock.owns_lock()) store_lock.unlock();
        finish();
    };
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        return std::unexpected(text("No se pudo iniciar el acceso al llavero de sesión"));
    }
    std::unique_lock lock(reply->mutex);
    reply->changed.wait_until(lock, deadline, [&] { return reply->value.has_value() || reply->finished; });
    if (reply->value) return std::move(*reply->value);
    reply->abandoned = true;
    return std::unexpected(text(kSessionStoreTimeoutText));
}

}  // namespace

std::vector<std::string> split_session_text(std::string_view json) {
    std::vector<std::string> pieces;
    std::string piece;
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < json.size()) {
        std::size_t start = pos;
        auto c = base::utf8_next(json, pos);
        std::size_t width = c && *c >= 0x10000 ? 2 : 1;
        if (units + width > kMaxPieceUnits) {
            pieces.push_back(std::move(piece));
            piece.clear();
            units = 0;
        }
        piece.append(json.substr(start, pos - start));
        units += width;
    }
    if (!piece.empty() || pieces.empty()) pieces.push_back(std::move(piece));
    return pieces;
}

std::string_view session_service() { return active_backend_is_local() ? kLocalSessionService : kSessionService; }

void use_session_credential_entries(std::shared_ptr<CredentialEntries> entries) {
    std::lock_guard lock(entries_choice_lock());
    chosen_entries() = std::move(entries);
}

TextResult<std::optional<Session>> read_session_slot(std::string_view slot_id) {
    auto entry = SAVRUN_TRY(slot_entry_name(slot_id));
    std::optional<std::string> owner;
    if (slot_id != kCurrentSlot) owner = std::string(slot_id);
    return run_on_session_thread<std::optional<Session>>(
        entry, WhenAbandoned::nothing, [entry, owner](SlotStore& store) { return read_slot(store, entry, owner); });
}

TextResult<void> write_session_slot(std::string_view slot_id, const Session& session) {
    auto entry = SAVRUN_TRY(slot_entry_name(slot_id));
    if (slot_id != kCurrentSlot && session.user_id != slot_id) return std::unexpected(text(kNotTheSlotOwnerText));
    std::string id(slot_id);
    return run_on_session_thread<void>(entry, WhenAbandoned::clear_slot, [entry, id, session](SlotStore& store) {
        // The same checks once more, on the thread that does the work.
        auto checked = slot_entry_name(id);
        if (!checked) return TextResult<void>(std::unexpected(checked.error()));
        if (id != kCurrentSlot && session.user_id != id)
            return TextResult<void>(std::unexpected(text(kNotTheSlotOwnerText)));
        return write_slot(store, entry, session);
    });
}

TextResult<void> delete_session_slot(std::string_view slot_id) {
    auto entry = SAVRUN_TRY(slot_entry_name(slot_id));
    return run_on_session_thread<void>(entry, WhenAbandoned::clear_slot,
                                       [entry](SlotStore& store) { return clear_slot(store, entry); });
}

std::optional<TextResult<void>> clear_local_sessions(const std::vector<std::string>& slot_ids,
                                                     Clock::time_point deadline) {
    std::unique_lock store_lock(session_store_lock(), std::try_to_lock);
    if (!store_lock.owns_lock()) return TextResult<void>(std::unexpected(text(kSessionStoreBusyText)));
    if (Clock::now() > deadline) return std::nullopt;
    auto entries = current_entries();
    SlotStore store(*entries, std::string(kLocalSessionService), std::nullopt);
    for (const auto& slot_id : slot_ids) {
        auto entry = slot_entry_name(slot_id);
        if (!entry) return TextResult<void>(std::unexpected(entry.error()));
        auto cleared = clear_slot(store, *entry);
        if (!cleared) return cleared;
    }
    return TextResult<void>{};
}

}  // namespace savrun::account
