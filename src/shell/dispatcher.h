// Selects a command by its exact name and carries it out as its row says.
// The dispatcher does not know how calls reach it (the window's web view or
// the loopback bridge): both hand it invocations on their main thread, save
// those of rows that run off the caller's thread (`runs_off_caller`).
#pragma once

#include <memory>

#include "core/task_runtime.h"
#include "shell/command_table.h"
#include "shell/invocation.h"

namespace savrun::shell {

class Dispatcher {
public:
    Dispatcher(CommandTable table, core::TaskRuntime& runtime);

    // Called on the main thread. Every invocation is answered exactly once:
    // sync and in-dispatcher commands before this returns, async ones from
    // their task. A sync or in-dispatcher row whose work blocks is answered
    // from the blocking pool instead, where the rows kept in order run one
    // at a time in call order and the others beside them, so the main
    // thread never waits on them; a short call of an any-order row is
    // answered here, before this returns. False when the
    // name is unknown (answered "Command … not found"), which also covers
    // rows whose handler does not exist yet.
    bool dispatch(Invocation invocation) const;

    // True when the row of this name needs nothing of the main thread: it
    // runs elsewhere than its caller's thread (async rows and the blocking
    // sync ones), or it depends on no earlier call and its short calls are
    // answered on whatever thread hands them over (any-order rows). Such an
    // invocation may be handed to `dispatch` from any thread, in the order
    // of the calls, and the main thread need not carry it.
    bool runs_off_caller(std::string_view command) const;

    const CommandTable& table() const { return *table_; }

    struct Lane;

private:
    std::shared_ptr<const CommandTable> table_;
    core::TaskRuntime& runtime_;
    std::shared_ptr<Lane> lane_;
};

}  // namespace savrun::shell
