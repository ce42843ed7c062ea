#include "shell/dispatcher.h"

#include <exception>

#include <fmt/format.h>

namespace savrun::shell {

namespace {

// Reads the arguments in row order and runs the handler. A handler that
// throws (it should not) still answers, so no exception leaves a command.
void run_command(const CommandRow& row, Invocation invocation) {
    auto& answer = invocation.answer;
    try {
        auto args = read_arguments(row.name, row.args, invocation.args);
        if (!args) {
            answer.reject(Json(std::move(args.error())));
            return;
        }
        if (row.handler.value) {
            answer.finish(row.handler.value(*args));
        } else {
            row.handler.answer(std::move(*args), std::move(answer));
        }
    } catch (const std::exception& e) {
        answer.reject(Json(fmt::format("Command {} failed: {}", row.name, e.what())));
    } catch (...) {
        answer.reject(Json(fmt::format("Command {} failed", row.name)));
    }
}

}  // namespace

Dispatcher::Dispatcher(CommandTable table, core::TaskRuntime& runtime)
    : table_(std::make_shared<const CommandTable>(std::move(table))), runtime_(runtime) {}

bool Dispatcher::dispatch(Invocation invocation) const {
    const CommandRow* row = table_->find(invocation.command);
    if (!row || !row->handler) {
        invocation.answer.reject(Json(command_not_found_text(invocation.command)));
        return false;
    }
    switch (row->runs) {
        case Runs::Sync:
        case Runs::InDispatcher:
            run_command(*row, std::move(invocation));
            break;
        case Runs::Async:
            // The task keeps the table alive; nothing waits for it.
            runtime_.spawn([table = table_, row, invocation = std::move(invocation)]() mutable {
                run_command(*row, std::move(invocation));
            });
            break;
    }
    return true;
}

}  // namespace savrun::shell
