// The signals that ask a windowless program to stop (SIGINT and SIGTERM).
#pragma once

namespace savrun::platform {

// Blocks the stop signals for the calling thread and every thread it starts
// afterwards, so that only `wait_for_stop_signal` sees them; also ignores
// broken pipes. Call before any other thread starts.
void hold_stop_signals();

// Makes a write to a pipe or socket whose reader has gone fail with EPIPE
// instead of ending the process.
void ignore_broken_pipes();

// Waits until a stop signal arrives; answers its number. Needs
// `hold_stop_signals` first.
int wait_for_stop_signal();

}  // namespace savrun::platform
