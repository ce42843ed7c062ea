// The processes of the user this program runs as, looked at one by one:
// what each runs (program file and arguments) when it can be seen, and why
// not when it cannot. Nothing is ever stopped or signalled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace savrun::platform {

struct InventoriedProcess {
    enum class View {
        Inspected,     // the user's own, image path and arguments read
        OtherUser,     // runs as another user: never considered
        Ended,         // ended (a zombie counts) while it was looked at
        NotOpened,     // could not be looked at
        OwnerUnknown,  // its user could not be read
        Unverifiable,  // its image path or arguments could not be read
    };
    std::uint32_t pid = 0;
    // The short name the system lists for it, as listed.
    std::string name;
    View view = View::Inspected;
    // Inspected only.
    std::string image_path;
    std::vector<std::string> arguments;
};

enum class InventoryFailure {
    NotListed,    // the process list could not be read at all
    Incomplete,   // the list broke off
    UserUnknown,  // this program's own user could not be told
};

// Arguments longer than this (all together) count as unreadable.
inline constexpr std::size_t kInventoryArgumentsMaxBytes = 1024 * 1024;

using InventoryResult = std::expected<std::vector<InventoriedProcess>, InventoryFailure>;

// Every process in view but this one, in the order the system lists them.
InventoryResult inventory_processes();

}  // namespace savrun::platform
