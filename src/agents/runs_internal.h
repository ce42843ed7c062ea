// The steps of the runs' shared state (agents/runs.h): its own, the run
// commands', the preparation's and its tests', no other subsystem's.
#pragma once

#include "agents/runs.h"

namespace savrun::agents {

// Keeps a run registered while it lives; removes it when dropped.
class RunRegistration {
public:
    RunRegistration(Runs& runs, std::string run_id) : runs_(&runs), run_id_(std::move(run_id)) {}
    RunRegistration(RunRegistration&& other) noexcept
        : runs_(std::exchange(other.runs_, nullptr)), run_id_(std::move(other.run_id_)) {}
    RunRegistration(const RunRegistration&) = delete;
    RunRegistration& operator=(const RunRegistration&) = delete;
    RunRegistration& operator=(RunRegistration&&) = delete;
    ~RunRegistration() {
        if (runs_) runs_->remove_run(run_id_);
    }

private:
    Runs* runs_;
    std::string run_id_;
};

// Under the lock of early: forgets the entries older than the lifetime (one
// exactly that old stays), makes room by dropping the oldest, and appends.
void remember_early_cancellation_locked(std::deque<EarlyCancellation>& list, EarlyCancellation entry);

}  // namespace savrun::agents
