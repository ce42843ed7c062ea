// A thread with a stack size of the caller's choosing, run to its end.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace savrun::platform {

// Runs `work` on a new thread whose stack is `stack_bytes` and waits for it.
// An error only when the thread cannot be created (then `work` never runs).
std::error_code run_on_thread_and_join(std::size_t stack_bytes, std::function<void()> work);

// Names the calling thread for debuggers and process lists (at most 15
// bytes are kept).
void name_current_thread(std::string_view name);

// Background work: lowers the calling thread's scheduling priority (nice
// +10 on Linux, at most 19), so that it yields the processors to the rest
// of the process. Threads it starts afterwards inherit it. It cannot be
// raised again without privileges.
void lower_current_thread_priority();
// The logical processors this process may run on (its affinity mask, as
// `taskset` or a container sets it), at least 1.
unsigned usable_processors();
// The calling thread's nice value (for tests).
int current_thread_niceness();

}  // namespace savrun::platform
