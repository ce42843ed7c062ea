/*
 * Keeps credentials in a map under one mutex and lets tests disturb access to it. The operations
 * read, write and remove all pass through enter(), which counts the call, holds it while the store
 * is stalled and then looks for a scripted failure. The test-side functions such as get, put and
 * users take the mutex but skip enter(), so they work during a stall and are not counted.
 */
#include "support/memory_credentials.h"

#include <algorithm>

namespace savrun::testing {

using account::CredentialFailure;

std::optional<CredentialFailure> MemoryCredentials::enter(std::unique_lock<std::mutex>& lock, Op op,
                                                          std::string_view user) {
    ++calls_;
    if (stalled_) {
        // Announces the waiting call to wait_for_stalled_call, which shares this condition
        // variable. The wait gives up the mutex, so the test can still call release() or inspect
        // entries.
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !stalled_; });
        --waiting_;
    }
    // Checked after the stall, so a failure added while a call waits still hits that call. The
    // first match in order of adding wins, and an entry without a user matches any user.
    for (const auto& f : failures_)
        if (f.op == op && (!f.user || *f.user == user)) return f.failure;
    return std::nullopt;
}

std::expected<std::optional<std::string>, CredentialFailure> MemoryCredentials::read(std::string_view service,
                                                                                     std::string_view user) {
    std::unique_lock lock(mutex_);
    if (auto failure = enter(lock, Op::read, user)) return std::unexpected(*failure);
    auto it = entries_.find({std::string(service), std::string(user)});
    // A missing entry is a success that holds no value, distinct from a failure.
    if (it == entries_.end()) return std::optional<std::string>{};
    return it->second;
}

std::expected<void, CredentialFailure> MemoryCredentials::write(std::string_view service, std::string_view user,
                                                                std::string_view text) {
    std::unique_lock lock(mutex_);
    if (auto failure = enter(lock, Op::write, user)) return std::unexpected(*failure);
    entries_[{std::string(service), std::string(user)}] = std::string(text);
    return {};
}

std::expected<bool, CredentialFailure> MemoryCredentials::remove(std::string_view service, std::string_view user) {
    std::unique_lock lock(mutex_);
    if (auto failure = enter(lock, Op::remove, user)) return std::unexpected(*failure);
    // Matches the user name under any service and answers true even if no such entry exists.
    if (std::ranges::find(kept_on_remove_, user) != kept_on_remove_.end()) return true;
    return entries_.erase({std::string(service), std::string(user)}) > 0;
}

void MemoryCredentials::fail(Op op, CredentialFailure failure, std::optional<std::string> user) {
    std::lock_guard lock(mutex_);
    failures_.push_back({op, failure, std::move(user)});
}

void MemoryCredentials::keep_on_remove(std::string user) {
    std::lock_guard lock(mutex_);
    kept_on_remove_.push_back(std::move(user));
}

// Leaves a stall and the stored entries in place; release() and wipe() deal with those.
void MemoryCredentials::clear_failures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
    kept_on_remove_.clear();
}

void MemoryCredentials::stall() {
    std::lock_guard lock(mutex_);
    stalled_ = true;
}

void MemoryCredentials::release() {
    std::lock_guard lock(mutex_);
    stalled_ = false;
    // Wakes all waiters, since several calls may be stalled at once.
    changed_.notify_all();
}

bool MemoryCredentials::wait_for_stalled_call(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so a call that stalled earlier is noticed at once;
    // false means the time ran out.
    return changed_.wait_for(lock, timeout, [&] { return waiting_ > 0; });
}

std::optional<std::string> MemoryCredentials::get(const std::string& service, const std::string& user) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({service, user});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

void MemoryCredentials::put(const std::string& service, const std::string& user, const std::string& text) {
    std::lock_guard lock(mutex_);
    entries_[{service, user}] = text;
}

std::vector<std::string> MemoryCredentials::users(const std::string& service) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    // The map orders its keys by service and then user, which is why the names come out sorted.
    for (const auto& [key, _] : entries_)
        if (key.first == service) out.push_back(key.second);
    return out;
}

std::size_t MemoryCredentials::call_count() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Drops entries only; the call count, scripted failures and any stall remain.
void MemoryCredentials::wipe() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace savrun::testing
