// Session slots in the credential store: "current" for the active account
// and one slot per parked account (its user id). A slot is one entry, or a
// marker entry and its parts (platform/keyring_parts.h) when the session's
// JSON text is longer than 1000 UTF-16 code units.
//
// Every slot operation runs on a short-lived thread named "savrun-session"
// and its caller waits at most 8 seconds, because a credential-store call can
// hang. One such thread works on the store at a time; an operation started
// meanwhile fails at once ("ocupado"). Failures are plain Spanish texts
// without a code.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/session.h"
#include "base/error.h"
#include "platform/keyring.h"

namespace savrun::account {

inline constexpr std::string_view kCurrentSlot = "current";
inline constexpr std::string_view kSessionService = "Savrun.session";
inline constexpr std::string_view kLocalSessionService = "Savrun.session.local";
inline constexpr std::chrono::seconds kSessionStoreDeadline{8};

inline constexpr std::string_view kSessionStoreBusyText = "Llavero de sesión ocupado o no disponible";
inline constexpr std::string_view kSessionStoreTimeoutText = "El llavero de sesión no respondió a tiempo";

// What a slot holds.
struct SlotContent {
    enum class State {
        empty,
        session,
        damaged,        // unreadable: a bad marker, a missing or bad part, no session JSON
        other_account,  // a parked slot holding another account's session
    };
    State state = State::empty;
    std::optional<Session> session;  // for State::session
    base::AppError problem = base::AppError::plain("");  // for damaged and other_account: what is wrong

    // A slot that holds something, but nothing usable.
    bool unusable() const { return state == State::damaged || state == State::other_account; }
};

// The credential-store service of the backend in force.
std::string_view session_service();

class SessionSlots {
public:
    // `keyring`: the store the slots live in; none for the process's store
    // (platform::keyring()) as it is at each operation.
    explicit SessionSlots(std::shared_ptr<platform::Keyring> keyring = nullptr);

    // What the slot holds; the store's failures are errors.
    Result<SlotContent> inspect(std::string_view slot_id);
    // The stored session of a slot, or none when the slot is empty; a
    // damaged slot and another account's session are errors too.
    Result<std::optional<Session>> read(std::string_view slot_id);
    // Replaces the slot's content with the session.
    Result<void> write(std::string_view slot_id, const Session& session);
    // Empties the slot (an empty slot is fine).
    Result<void> remove(std::string_view slot_id);

    // Clears the given slots of the local backend's service, in order, on
    // the calling thread (the local reset's own session thread). None when
    // the deadline had already passed once the store was free: nothing is
    // answered.
    std::optional<Result<void>> clear_local(const std::vector<std::string>& slot_ids,
                                            std::chrono::steady_clock::time_point deadline);

    // What the session threads share with the object; a thread whose caller
    // gave up keeps it alive until it ends.
    struct Shared {
        // Admits one session thread at a time to the store. Taken with
        // try_lock only, so it never makes anybody wait.
        std::mutex busy;
        std::shared_ptr<platform::Keyring> keyring;  // none: platform::keyring()
    };

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace savrun::account
