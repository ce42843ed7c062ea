// How the shell starts the commands whose work may take long or block:
// whether each is answered at once on the main thread or started as a task,
// the arguments it reads (in that order), whether its body moves blocking
// work to the runtime's blocking pool, and whether the task needs the whole
// call (arguments, the application) or only the answer channel.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace savrun::shell {

enum class EntryKind { Sync, Async };

// The argument types, as the command bodies declare them.
enum class ArgType {
    Text,
    Boolean,
    Whole,     // a JSON integer from 0 to 2^64-1
    Texts,     // a list of texts
    Record,    // a record with its own reader
    AnyJson,   // any JSON value, null included
    Agent,     // an agent kind by its lower-case name, or {"name": null}
    Identity,  // {userId, generation} or [userId, generation]
};

struct EntryArg {
    std::string_view key;
    ArgType type;
    bool optional = false;  // absent or null reads as none
};

struct EntryPoint {
    std::string_view name;
    EntryKind kind;
    std::vector<EntryArg> args;
    bool blocking;          // the body runs its blocking work on the blocking pool
    bool needs_invocation;  // false: only the answer channel moves into the task
    std::string_view body;  // the subsystem whose handler does the work
};

inline constexpr std::size_t kEntryPointCount = 77;

std::span<const EntryPoint> entry_points();
const EntryPoint* find_entry_point(std::string_view name);

}  // namespace savrun::shell
