// The ACP server processes the application started, so the shutdown can stop
// them and no new one starts once it has begun.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "core/error.h"

namespace savrun::acp {

// Owner: process-wide. One mutex over the ids and the closing mark; it is a
// leaf lock, and the callbacks run under it must take no other lock.
class AcpServerPids {
public:
    // Runs `start` under the lock and registers the id it gives; once the
    // closing mark is set, answers "Savrun se está cerrando" and starts
    // nothing.
    TextResult<std::uint32_t> start(const std::function<TextResult<std::uint32_t>()>& start);
    // Takes the id out; `while_locked` (for instance starting the kill of its
    // tree) runs before the lock is released, so the id cannot be reused
    // meanwhile. False when the id was not registered.
    bool remove(std::uint32_t pid, const std::function<void()>& while_locked = {});
    // Sets the closing mark for good and takes every id out, calling
    // `while_locked` for each before the lock is released.
    std::vector<std::uint32_t> close(const std::function<void(std::uint32_t)>& while_locked = {});

    bool contains(std::uint32_t pid) const;
    bool closing() const;

private:
    mutable std::mutex mutex_;
    std::set<std::uint32_t> pids_;
    bool closing_ = false;
};

// ACP_SERVER_PIDS
AcpServerPids& acp_server_pids();

}  // namespace savrun::acp
