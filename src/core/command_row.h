// A command's row: its name, how it runs, the arguments it reads in order,
// and its handler. Each subsystem writes the rows of its own commands
// (`command_rows` in its commands.h); the shell collects them into the
// table.
#pragma once

#include <cstdint>

#include <concepts>
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "core/command_args.h"
#include "core/state_registry.h"

namespace savrun::core::rows {

enum class Runs {
    Sync,          // on the main thread, answered before the dispatcher returns
    Async,         // as a task on the task runtime
    InDispatcher,  // the dispatcher's own commands, on the main thread
};

// A handler either returns its outcome, which the dispatcher delivers, or
// takes the answer channel and answers later from wherever it likes.
using ValueHandler = std::function<CommandResult(const Args&)>;
using AnswerHandler = std::function<void(Args, Answer)>;

// A handler that reads the row's arguments by position (`call`, `call_on`
// in command_call.h). The table binds it to its row when it is built: the
// binding checks the parameters against the row's specs, ends the process
// on a mismatch, and gives none when the state object it works on is not
// registered.
struct CallBinding {
    std::function<ValueHandler(std::string_view command, std::span<const ArgSpec> specs, const StateRegistry& states)>
        bind;
};

struct Handler {
    ValueHandler value;
    AnswerHandler answer;
    // Until the table has bound it.
    CallBinding binding;

    Handler() = default;
    Handler(std::nullptr_t) {}
    Handler(CallBinding b) : binding(std::move(b)) {}
    template <class F>
        requires std::is_invocable_r_v<CommandResult, F, const Args&>
    Handler(F f) : value(std::move(f)) {}
    template <class F>
        requires(!std::is_invocable_r_v<CommandResult, F, const Args&> && std::is_invocable_v<F, Args, Answer>)
    Handler(F f) : answer(std::move(f)) {}

    explicit operator bool() const { return value || answer; }
};

// Where a row's work runs besides its caller's thread.
enum class Blocking : std::uint8_t {
    no,
    // On the blocking pool; sync and in-dispatcher rows of this kind run
    // one at a time there, in the order of the calls (a write to the
    // credential store, then a read of it, meet in that order).
    in_order,
    // A query whose answer depends on no earlier call: a short call (its
    // arguments within `kShortCallBytes`) is answered on the thread that
    // hands it over, without a hand-off; a longer one goes to the blocking
    // pool as soon as a thread is free, beside any other work, so that it
    // never holds back the calls behind it nor the thread that read it.
    any_order,
};

// The size of arguments, as their text or as their values' bytes, up to
// which an any-order call is short: a few paths, a few microseconds of work.
inline constexpr std::size_t kShortCallBytes = 2048;

struct CommandRow {
    std::string_view name;
    Runs runs;
    std::vector<ArgSpec> args;
    Handler handler;
    // The body's work blocks (files, processes, the credential store): it
    // runs on the runtime's blocking pool, never on the main thread.
    Blocking blocking = Blocking::no;
    // The command reads no argument and needs nothing of the call: only the
    // answer channel moves into its task.
    bool answer_only = false;
};

// The rows of one subsystem.
using CommandRows = std::vector<CommandRow>;

// The columns as the rows write them.
inline constexpr Runs kSync = Runs::Sync;
inline constexpr Runs kAsync = Runs::Async;
inline constexpr Runs kInDispatcher = Runs::InDispatcher;
inline constexpr Blocking kBlocking = Blocking::in_order;
inline constexpr Blocking kBlockingAnyOrder = Blocking::any_order;
inline constexpr Blocking kNotBlocking = Blocking::no;
inline constexpr bool kAnswerOnly = true;

}  // namespace savrun::core::rows
