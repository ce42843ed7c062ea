// The page's commands: every name, how it runs, the arguments it reads in
// order, and its handler once its subsystem provides one.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "core/command_row.h"
#include "shell/app_shell.h"

namespace savrun::shell {

// The rows' vocabulary, spoken by the shell as its own.
using namespace core::rows;

inline constexpr std::size_t kMaxCommandNameLength = 27;

class CommandTable {
public:
    // Binds every row's call to its arguments and to the state objects in
    // `states`; ends the process on a repeated name or a handler whose
    // parameters do not match its row.
    explicit CommandTable(std::vector<CommandRow> rows, const StateRegistry& states = StateRegistry());

    // Exact bytes: no trimming, case folding or prefix matching.
    const CommandRow* find(std::string_view name) const;
    std::span<const CommandRow> rows() const { return rows_; }

    // Puts a handler on a row (tests, and handlers built at start-up from
    // objects that only exist then). False for an unknown name.
    bool attach(std::string_view name, Handler handler);

private:
    std::vector<CommandRow> rows_;
    // Row indexes by name length.
    std::array<std::vector<std::size_t>, kMaxCommandNameLength + 1> by_length_;
};

// The application's 131 commands, with the handlers that exist. Handlers
// that work on a shared state object take it from `states`, which start-up
// has filled before the dispatcher is built.
CommandTable command_table(const StateRegistry& states);

}  // namespace savrun::shell
