// The command table for tests that never run a handler needing shared state.
#pragma once

#include "shell/command_table.h"

namespace savrun::shell::test_support {

inline CommandTable table_without_state() {
    static const StateRegistry none;
    return command_table(none);
}

}  // namespace savrun::shell::test_support
