// Running a child to its end and keeping all it wrote: for short programs
// the application runs without a deadline (git in a project folder).
#pragma once

#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include "platform/process.h"

namespace savrun::platform {

struct FinishedChild {
    std::string out;  // standard output, whole
    std::string err;  // standard error, whole
    int exit_code = 0;  // 128 + N when signal N ended it
};

// Starts the child with standard output and error piped (whatever the
// SpawnSpec asks of those two), reads both to their end without one
// blocking the other, and waits for the exit. No deadline and no size cap:
// the caller trusts the program to end. Fails when the child cannot be started or a
// pipe cannot be read; the child is still reaped then.
std::expected<FinishedChild, std::error_code> run_to_end(SpawnSpec spec);

// The same for several children at once, all started first and read by the
// calling thread alone: no other thread has to be woken to start or read
// one. One answer per spec, in the given order; a child that cannot be
// started does not keep the others from running.
std::vector<std::expected<FinishedChild, std::error_code>> run_all_to_end(std::vector<SpawnSpec> specs);

}  // namespace savrun::platform
