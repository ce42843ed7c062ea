// The active session of this process, kept in memory behind one lock and in
// the credential store's slot "current" (or, while the store refuses it, in
// "session.json" of the account scope folder).
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "account/session.h"
#include "base/error.h"

namespace savrun::account {

inline constexpr std::string_view kSessionFileName = "session.json";

// Exclusive access to the active session until destroyed. Holders may keep
// it across network calls and slot operations; whoever replaces or empties
// the session holds it for the whole change.
//
// Lock order: this lock comes before core::current_account_lock(); never
// wait for it while holding the account lock.
class ActiveSessionLock {
public:
    std::optional<Session>& session() { return *cell_; }
    const std::optional<Session>& session() const { return *cell_; }

private:
    friend ActiveSessionLock lock_active_session();
    ActiveSessionLock(std::unique_lock<std::mutex> lock, std::optional<Session>* cell)
        : lock_(std::move(lock)), cell_(cell) {}

    std::unique_lock<std::mutex> lock_;
    std::optional<Session>* cell_;
};

// Waits for the lock; the first lock in the process loads the stored session.
ActiveSessionLock lock_active_session();

// The start-up load: the slot "current", or a newer session of the same
// user left in "session.json" (which is then moved into the slot).
std::optional<Session> load_active_session();

// Keeps the stored form in step with the session (none removes it). Does
// not touch the cell: callers hold the lock and replace it themselves.
TextResult<void> persist_active_session(const std::optional<Session>& session);

// Removes "session.json" and checks that it is gone.
TextResult<void> delete_session_file();

// The session in a session file, or none for anything unusable.
std::optional<Session> read_session_file(const std::filesystem::path& path);

}  // namespace savrun::account
