#include "core/profile_processes.h"

#include <atomic>
#include <map>

#include "platform/process_tree.h"
#include "platform/terminal_error.h"

namespace savrun::core {

namespace {

// TRACKED_PROCESSES: taken after the registry's mutex, never while a
// record's own mutex is held.
struct TrackedTable {
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<TrackedProcess>> records;
};

// Never freed: threads of the exit's stop may still reach it after the
// process's statics have been destroyed.
TrackedTable& tracked_table() {
    static auto* table = new TrackedTable;
    return *table;
}

std::atomic<std::uint64_t> g_next_tracked_id{1};

}  // namespace

ProfilePids& profile_pids() {
    // Never freed, like the table above.
    static auto* pids = new ProfilePids;
    return *pids;
}

void TrackedProcess::finish(std::optional<std::string> message) {
    Outcome outcome;
    unsigned holders;
    {
        std::lock_guard lock(mutex_);
        outcome_ = message ? Outcome::Message : Outcome::Clean;
        message_ = std::move(message);
        outcome = outcome_;
        holders = holders_;
    }
    drop_if_done(outcome, holders);
}

std::shared_ptr<TrackedProcess> TrackedProcess::hold() {
    std::lock_guard lock(mutex_);
    ++holders_;
    return shared_from_this();
}

void TrackedProcess::release() {
    Outcome outcome;
    unsigned holders;
    {
        std::lock_guard lock(mutex_);
        if (holders_ > 0) --holders_;
        outcome = outcome_;
        holders = holders_;
    }
    drop_if_done(outcome, holders);
}

void TrackedProcess::drop_if_done(Outcome outcome, unsigned holders) {
    if (outcome != Outcome::Clean || holders != 0) return;
    auto& table = tracked_table();
    std::lock_guard lock(table.mutex);
    table.records.erase(id_);
}

void TrackedProcess::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
}

bool TrackedProcess::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

TrackedProcess::Outcome TrackedProcess::outcome() const {
    std::lock_guard lock(mutex_);
    return outcome_;
}

std::optional<std::string> TrackedProcess::message() const {
    std::lock_guard lock(mutex_);
    return message_;
}

unsigned TrackedProcess::holders() const {
    std::lock_guard lock(mutex_);
    return holders_;
}

std::shared_ptr<TrackedProcess> track_process() {
    auto record = std::make_shared<TrackedProcess>(g_next_tracked_id.fetch_add(1));
    auto& table = tracked_table();
    std::lock_guard lock(table.mutex);
    table.records.emplace(record->id(), record);
    return record;
}

std::shared_ptr<TrackedProcess> find_tracked_process(std::uint64_t id) {
    auto& table = tracked_table();
    std::lock_guard lock(table.mutex);
    auto it = table.records.find(id);
    return it == table.records.end() ? nullptr : it->second;
}

Result<ProfileSpawn> spawn_profile_child(platform::SpawnSpec spec, bool owner_check) {
    spec.own_process_group = true;
    spec.mark_tree = true;
    if (spec.stdin_mode == platform::StdioMode::Inherit) spec.stdin_mode = platform::StdioMode::Null;
    // Ended members of earlier trees that were left to this process.
    platform::reap_adopted_orphans();

    ProfileSpawn out;
    auto pid = profile_pids().start([&]() -> Result<std::uint32_t> {
        auto child = TRY(platform::spawn(spec), [&](auto&& e) {
            if (e.category() == platform::terminal_open_category())
                return base::AppError(std::string(kTerminalOpenFailed), base::io_error_text(e));
            return base::AppError::plain(base::io_error_text(e));
        });
        out.child = std::move(child);
        if (owner_check) out.tracked = track_process();
        return static_cast<std::uint32_t>(out.child.pid);
    });
    TRY(std::move(pid));
    return out;
}

}  // namespace savrun::core
