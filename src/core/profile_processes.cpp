#include "core/profile_processes.h"

#include <atomic>
#include <map>

#include "platform/process_tree.h"

namespace savrun::core {

namespace {

std::string closing_text() { return "Savrun se está cerrando"; }

// TRACKED_PROCESSES: taken after the registry's mutex, never while a
// record's own mutex is held.
struct TrackedTable {
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<TrackedProcess>> records;
};

TrackedTable& tracked_table() {
    static TrackedTable table;
    return table;
}

std::atomic<std::uint64_t> g_next_tracked_id{1};

}  // namespace

TextResult<std::uint32_t> ProfilePids::start(const std::function<TextResult<std::uint32_t>()>& create) {
    std::lock_guard lock(mutex_);
    if (closing_) return std::unexpected(closing_text());
    auto pid = create();
    if (!pid) return pid;
    pids_.insert(*pid);
    return pid;
}

void ProfilePids::remove(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    pids_.erase(pid);
}

TextResult<std::optional<int>> ProfilePids::try_reap(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    auto status = platform::try_reap(static_cast<pid_t>(pid));
    if (!status) return std::unexpected(io_error_text(status.error()));
    if (*status) pids_.erase(pid);
    return *status;
}

TextResult<int> ProfilePids::wait(std::uint32_t pid) {
    for (;;) {
        if (auto err = platform::wait_until_exited(static_cast<pid_t>(pid))) return std::unexpected(io_error_text(err));
        auto status = try_reap(pid);
        if (!status) return std::unexpected(status.error());
        if (*status) return **status;
    }
}

std::vector<std::uint32_t> ProfilePids::take(bool set_closing, const std::function<void(std::uint32_t)>& while_locked) {
    std::lock_guard lock(mutex_);
    if (set_closing) closing_ = true;
    std::vector<std::uint32_t> taken(pids_.begin(), pids_.end());
    pids_.clear();
    if (while_locked) {
        for (auto pid : taken) while_locked(pid);
    }
    return taken;
}

bool ProfilePids::contains(std::uint32_t pid) const {
    std::lock_guard lock(mutex_);
    return pids_.contains(pid);
}

bool ProfilePids::closing() const {
    std::lock_guard lock(mutex_);
    return closing_;
}

ProfilePids& profile_pids() {
    static ProfilePids pids;
    return pids;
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

TextResult<ProfileSpawn> spawn_profile_child(platform::SpawnSpec spec, bool owner_check) {
    spec.own_process_group = true;
    if (spec.stdin_mode == platform::StdioMode::Inherit) spec.stdin_mode = platform::StdioMode::Null;
    // Ended members of earlier trees that were left to this process.
    platform::reap_adopted_orphans();

    ProfileSpawn out;
    auto pid = profile_pids().start([&]() -> TextResult<std::uint32_t> {
        auto child = platform::spawn(spec);
        if (!child) return std::unexpected(io_error_text(child.error()));
        out.child = std::move(*child);
        if (owner_check) out.tracked = track_process();
        return static_cast<std::uint32_t>(out.child.pid);
    });
    if (!pid) return std::unexpected(pid.error());
    return out;
}

}  // namespace savrun::core
