// Running a program for the signed-in account to its end: a deadline, at
// most 4 MiB kept per output stream, and the account checked all along.
//
// Both runners block the calling thread for the whole run and start no
// thread: they belong on the pool of blocking jobs. One loop wakes when the
// child ends or every 20 ms and moves only the bytes already waiting, so a
// grandchild that keeps an output pipe open after the child has ended never
// holds the run.
#pragma once

#include <cstdint>
#include <string>

#include "core/command.h"
#include "base/error.h"
#include "core/identity.h"

namespace savrun::core {

inline constexpr std::size_t kCliOutputCap = 4 * 1024 * 1024;

struct CliOutput {
    std::string out;  // standard output, bytes as they came
    std::string err;  // standard error, bytes as they came
    std::uint32_t status = 0;
};

// Starts `command` (standard output and error piped, no console; standard
// input as the caller set it) with `spawn_guarded` and runs it to its end.
// Any exit status is a successful run. Fails, with the child's tree killed
// and the partial output dropped, on: a sign-out (ACCOUNT_REQUIRED) or
// change of account (IDENTITY_CHANGED) during the run or found after it; the
// cancellation mark of an Antigravity child; more than 4 MiB on one stream
// ("Salida del proceso supera 4 MiB por canal"); the deadline
// ("El proceso excedió su plazo de espera"); a failing pipe or exit check.
Result<CliOutput> run_cli_with_deadline(const Identity& identity, Command command, std::uint64_t deadline_seconds,
                                        bool owner_check);

// Runs `command` with the child environment and no standard input, for
// `deadline_minutes`, when only the status and the end of the output
// matter. The text: standard output, a line feed, standard error (invalid
// UTF-8 replaced), trimmed of white space, then its last 300 characters.
// Status 0 gives the text; any other status fails with it.
Result<std::string> run_cli_output_tail(const Identity& identity, Command command,
                                        std::uint64_t deadline_minutes);

}  // namespace savrun::core
