#include "agents/runs.h"

namespace savrun::agents {

void remember_early_cancellation_locked(std::deque<EarlyCancellation>& list, EarlyCancellation entry) {
    const auto now = entry.requested_at;
    std::erase_if(list, [&](const EarlyCancellation& e) { return now - e.requested_at > Runs::kEarlyCancellationLifetime; });
    if (list.size() >= Runs::kMaxEarlyCancellations) list.pop_front();
    list.push_back(std::move(entry));
}

}  // namespace savrun::agents
