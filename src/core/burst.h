// A burst of work on one thread, such as an agent's output read in one
// piece and turned into many events: while one is open, what needs doing
// only once per burst (waking the thread that sends queued events) waits
// for its end instead of happening at every event.
#pragma once

#include <functional>

namespace savrun::core {

class Burst {
public:
    Burst();
    // Runs what was put off, in order; a burst inside another waits for the
    // outer one.
    ~Burst();
    Burst(const Burst&) = delete;
    Burst& operator=(const Burst&) = delete;
};

// Runs `work` when this thread's open burst ends, or now without one.
void after_burst(std::function<void()> work);
// A burst is open on this thread.
bool in_burst();

}  // namespace savrun::core
