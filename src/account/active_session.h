// The active session of this process, kept in memory behind one lock and in
// the credential store's slot "current" (or, while the store refuses it, in
// "session.json" of the account scope folder).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "account/session.h"
#include "base/error.h"

namespace savrun::account {

class Accounts;
class ActiveSessionLock;

inline constexpr std::string_view kSessionFileName = "session.json";

// The last token refresh that failed without ending the session: callers
// that waited for the lock while it ran answer its failure.
struct FailedRefresh {
    std::uint64_t number = 0;   // the refresh's number (ActiveSessionCell::refreshes_ended)
    std::string refresh_token;  // of the session it was for
    base::AppError error = base::AppError::plain("");
};

// The active session's cell. Reached through lock_active_session only.
class ActiveSessionCell {
public:
    // Refreshes ended so far, readable without the lock: a caller notes it
    // before it waits.
    std::uint64_t refreshes_ended() const { return refreshes_ended_.load(); }

private:
    friend class ActiveSessionLock;
    friend ActiveSessionLock lock_active_session(Accounts& accounts);

    std::mutex mutex_;
    std::optional<Session> session_;             // guarded by mutex_
    bool loaded_ = false;                        // guarded by mutex_
    std::optional<FailedRefresh> failed_refresh_;  // guarded by mutex_
    std::atomic<std::uint64_t> refreshes_ended_{0};  // written under mutex_
};

// Exclusive access to the active session until destroyed. Holders may keep
// it across network calls and slot operations; whoever replaces or empties
// the session holds it for the whole change.
//
// Lock order: this lock comes before core::current_account_lock(); never
// wait for it while holding the account lock.
class ActiveSessionLock {
public:
    std::optional<Session>& session() { return cell_->session_; }
    const std::optional<Session>& session() const { return cell_->session_; }

    // The failure of a refresh of the session with this refresh token that
    // ended after the caller saw `seen` refreshes ended.
    std::optional<base::AppError> failed_refresh_since(std::uint64_t seen, std::string_view refresh_token) const;
    // Counts a refresh as ended, with the failure it left the session with.
    void refresh_ended(std::optional<FailedRefresh> failure);

private:
    friend ActiveSessionLock lock_active_session(Accounts& accounts);
    ActiveSessionLock(std::unique_lock<std::mutex> lock, ActiveSessionCell* cell)
        : lock_(std::move(lock)), cell_(cell) {}

    std::unique_lock<std::mutex> lock_;
    ActiveSessionCell* cell_;
};

// Waits for the lock; the first lock loads the stored session.
ActiveSessionLock lock_active_session(Accounts& accounts);

// The start-up load: the slot "current", or a newer session of the same
// user left in "session.json" (which is then moved into the slot).
std::optional<Session> load_active_session(Accounts& accounts);

// Keeps the stored form in step with the session (none removes it). Does
// not touch the cell: callers hold the lock and replace it themselves.
Result<void> persist_active_session(Accounts& accounts, const std::optional<Session>& session);

// Removes "session.json" and checks that it is gone.
Result<void> delete_session_file();

// The session in a session file, or none for anything unusable.
std::optional<Session> read_session_file(const std::filesystem::path& path);

}  // namespace savrun::account
