// Copies of the tables of agents::Runs, each read under its own lock.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>

#include "agents/runs.h"

namespace savrun::testing {

// The lambda returns by value, so the whole table is copied before the lock is released, and the
// caller can read or change the result without touching the registry.
inline std::map<std::string, agents::RegisteredRun> registered_runs(agents::Runs& runs) {
    return runs.registered.with_lock([](const auto& table) { return table; });
}

// Two of these helpers called in a row lock separately, so together they are no single snapshot.
inline std::map<std::string, agents::PreparingRun> preparing_runs(agents::Runs& runs) {
    return runs.preparing.with_lock([](const auto& table) { return table; });
}

inline std::set<std::string> cancelled_before_start(agents::Runs& runs) {
    return runs.cancelled_before_start.with_lock([](const auto& run_ids) { return run_ids; });
}

inline std::deque<agents::EarlyCancellation> early_cancellations(agents::Runs& runs) {
    return runs.early.with_lock([](const auto& list) { return list; });
}

}  // namespace savrun::testing
