// The credential store held in memory: the tests' stand-in for the system's
// store, with refusals, stalls and lost removals on demand.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyring.h"

namespace savrun::testing {

class MemoryKeyring final : public platform::Keyring {
public:
    enum class Op { Read, Store, Remove, Search };
    // Sees the item's attributes (service, username and extras), or the
    // search's match.
    using Predicate = std::function<bool(const platform::KeyringAttributes&)>;

    platform::KeyringResult<std::optional<std::string>> read(const platform::KeyringItem& item) override;
    platform::KeyringResult<bool> remove(const platform::KeyringItem& item) override;
    // Fails like a removal (Op::Remove, the predicate seeing `match`).
    platform::KeyringResult<bool> remove_matching(const platform::KeyringAttributes& match) override;
    platform::KeyringResult<std::vector<platform::KeyringAttributes>> search(
        const platform::KeyringAttributes& match) override;

    // Every later `op` whose attributes satisfy `when` fails with `kind`.
    void fail(Op op, Predicate when, platform::KeyringFailure kind = platform::KeyringFailure::Failed,
              std::string description = "Fallo simulado del almacén");
    // The predicate of the items with this user name.
    static Predicate user_named(std::string user_name);
    // Every operation fails as Unreachable while set.
    void set_unreachable(bool unreachable);
    // Removals of this user name answer success but leave the item.
    void keep_on_remove(std::string user_name);
    // Forgets failures, lost removals and unreachability.
    void clear_failures();

    // Every call waits from now on until release(); wait_for_stalled_call
    // tells when one is waiting.
    void stall();
    void release();
    bool wait_for_stalled_call(std::chrono::milliseconds timeout);

    // Stores a text as it is, past every check (a damaged entry, say).
    void put(const platform::KeyringItem& item, std::string secret);
    void put(std::string_view service, std::string_view user_name, std::string secret);
    std::optional<std::string> peek(std::string_view service, std::string_view user_name) const;
    // The user names of the stored items, sorted: all, or a service's.
    std::vector<std::string> user_names() const;
    std::vector<std::string> user_names(std::string_view service) const;
    // Calls of the store's interface so far.
    std::size_t call_count() const;
    // Removes every item.
    void wipe();

protected:
    platform::KeyringResult<void> store(const platform::KeyringItem& item, std::string_view label,
                                        std::string_view secret) override;

private:
    struct Entry {
        platform::KeyringAttributes attributes;
        std::string secret;
    };
    struct Failure {
        Op op;
        Predicate when;
        platform::KeyringFailure kind;
        std::string description;
    };

    // Counts the call, waits out a stall, then answers the scripted failure
    // of `op` on these attributes; called with the lock held.
    std::optional<platform::KeyringError> enter(std::unique_lock<std::mutex>& lock, Op op,
                                                const platform::KeyringAttributes& attributes);

    mutable std::mutex lock_;  // guards everything below
    std::condition_variable changed_;
    std::map<std::pair<std::string, std::string>, Entry> entries_;
    std::vector<Failure> failures_;
    std::vector<std::string> kept_on_remove_;
    bool unreachable_ = false;
    bool stalled_ = false;
    std::size_t waiting_ = 0;
    std::size_t calls_ = 0;
};

// The in-memory credential store in place of the process's for one test.
class ScopedMemoryKeyring {
public:
    ScopedMemoryKeyring() { platform::set_keyring(store_); }
    ~ScopedMemoryKeyring() { platform::set_keyring(nullptr); }
    ScopedMemoryKeyring(const ScopedMemoryKeyring&) = delete;
    ScopedMemoryKeyring& operator=(const ScopedMemoryKeyring&) = delete;

    MemoryKeyring& operator*() const { return *store_; }
    MemoryKeyring* operator->() const { return store_.get(); }

private:
    std::shared_ptr<MemoryKeyring> store_ = std::make_shared<MemoryKeyring>();
};

}  // namespace savrun::testing
