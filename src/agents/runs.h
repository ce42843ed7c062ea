// The shared state of agent runs, kept by the shell for the whole process:
// the runs registered, the runs still being prepared, the runs cancelled
// before they started, the early cancellations, and the closing mark.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "core/identity.h"

namespace savrun::agents {

struct RegisteredRun {
    core::Identity owner;
    std::optional<std::uint32_t> first_pid;
    std::optional<std::uint32_t> second_pid;
    bool cancel_mark = false;
};

struct PreparingRun {
    core::Identity owner;
    // Shared with the run's own preparation, which checks it before launch.
    std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
};

// A cancellation that arrived before its run was known.
struct EarlyCancellation {
    std::string run_id;
    std::string user_id;
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point requested_at;
};

// Lock order: registered.lock, then preparing.lock, then
// cancelled_before_start.lock; registered.lock, then early.lock. Nobody takes
// registered.lock while holding one of the others.
class Runs {
public:
    static constexpr std::size_t kMaxEarlyCancellations = 32;
    static constexpr std::chrono::seconds kEarlyCancellationLifetime{60};

    struct {
        std::mutex lock;
        std::map<std::string, RegisteredRun> table;
    } registered;

    struct {
        std::mutex lock;
        std::map<std::string, PreparingRun> table;
    } preparing;

    struct {
        std::mutex lock;
        std::set<std::string> run_ids;
    } cancelled_before_start;

    // Its lock also orders the readers of the closing mark with the
    // registration of runs.
    struct {
        std::mutex lock;
        std::deque<EarlyCancellation> list;
    } early;

    std::atomic<bool> closing{false};
};

// Under early.lock: forgets the entries older than the lifetime (one exactly
// that old stays), makes room by dropping the oldest, and appends.
void remember_early_cancellation_locked(std::deque<EarlyCancellation>& list, EarlyCancellation entry);

}  // namespace savrun::agents
