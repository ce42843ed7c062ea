// Finding Antigravity among the user's running processes, for the
// take-over, which never stops them: it refuses while one runs, and also
// while a process that might be Antigravity cannot be looked at.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/process_inventory.h"

namespace savrun::auth {

// One running process of the user: its program file and its arguments,
// followed by the words of those arguments that hold white space.
struct UserProcess {
    std::string image_path;
    std::vector<std::string> arguments;
    std::uint32_t pid = 0;
};

// Whether a path or an argument names Antigravity: its last component (after
// the last "/" or "\") is agy, agy.js, agy.exe, agy.cmd or agy.mjs, or the
// whole text holds "antigravity"; any ASCII case.
bool is_agy_reference(std::string_view text);

// A command line split by the rules Windows programs use: the program name
// (quoted: taken literally up to the next quote), then arguments with
// quoting and backslash-quote escapes.
std::vector<std::string> split_command_line(std::string_view line);

// For each argument holding white space (Unicode White_Space), in order,
// its non-empty pieces split at that white space.
std::vector<std::string> whitespace_tokens(const std::vector<std::string>& arguments);

// AGY_EXCLUSION_UNVERIFIED for a process that could not be looked at when
// its name alone makes it suspect (it holds agy, antigravity or savrun, or
// names a script host or shell); none otherwise.
std::optional<base::AppError> unverifiable_process_error(std::string_view name, std::uint32_t pid,
                                                         std::string_view reason);

// The user's processes out of an inventory, in its order: other users' and
// ended ones skipped, the first suspect one that could not be looked at an
// error (AGY_EXCLUSION_UNVERIFIED), as is an inventory that failed.
Result<std::vector<UserProcess>> list_user_processes(const platform::InventoryResult& inventory);

// AGY_EXTERNAL_PROCESSES (params "proceso", "pid") for the first process
// whose program file or one of whose arguments names Antigravity.
Result<void> ensure_no_agy_processes(const std::vector<UserProcess>& processes);

}  // namespace savrun::auth
