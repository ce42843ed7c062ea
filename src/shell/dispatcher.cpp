#include "shell/dispatcher.h"

#include <deque>
#include <exception>
#include <mutex>

#include <fmt/format.h>

namespace savrun::shell {

namespace {

// Reads the arguments in row order and runs the handler. A handler that
// throws (it should not) still answers, so no exception leaves a command.
void run_command(const CommandRow& row, Invocation invocation) {
    auto& answer = invocation.answer;
    try {
        // A short call of plain texts is read without a JSON tree.
        auto plain = invocation.args_unread ? read_plain_arguments(row.name, row.args, invocation.text) : std::nullopt;
        auto args = plain ? Result<Args>(std::move(*plain)) : [&] {
            read_arguments_text(invocation);
            return read_arguments(row.name, row.args, invocation.args);
        }();
        if (!args) {
            answer.finish(std::unexpected(std::move(args.error())));
            return;
        }
        args->set_text(std::move(invocation.text));
        if (row.handler.value) {
            answer.finish(row.handler.value(*args));
        } else {
            row.handler.answer(std::move(*args), std::move(answer));
        }
    } catch (const std::exception& e) {
        answer.finish(std::unexpected(base::AppError::plain(fmt::format("Command {} failed: {}", row.name, e.what()))));
    } catch (...) {
        answer.finish(std::unexpected(base::AppError::plain(fmt::format("Command {} failed", row.name))));
    }
}

using Job = std::move_only_function<void()>;

// Whether the values' bytes stay within `budget`, counted as far as needed:
// strings and keys by their length, every other value as a few bytes.
bool values_within(const Json& value, std::size_t& budget) {
    const std::size_t own = value.is_string() ? value.get_ref<const std::string&>().size() : 8;
    if (own > budget) return false;
    budget -= own;
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            if (key.size() > budget) return false;
            budget -= key.size();
            if (!values_within(item, budget)) return false;
        }
    } else if (value.is_array()) {
        for (const auto& item : value)
            if (!values_within(item, budget)) return false;
    }
    return true;
}

// A call whose arguments are small: its text when it came as one, else
// its values (a bounded walk, which stops at the first byte past the bound).
bool is_short_call(const Invocation& invocation) {
    if (!invocation.text.empty()) return invocation.text.size() <= kShortCallBytes;
    if (const auto* raw = std::get_if<RawBytes>(&invocation.args)) return raw->data.size() <= kShortCallBytes;
    std::size_t budget = kShortCallBytes;
    return values_within(std::get<Json>(invocation.args), budget);
}

}  // namespace

// The blocking work of sync and in-dispatcher rows kept in call order: one job at a time, in
// the order of the calls, on the runtime's blocking pool. Shared with the
// job that drains it, so it outlives the dispatcher while work is left.
struct Dispatcher::Lane {
    core::TaskRuntime& runtime;
    std::mutex mutex;  // guards jobs and draining; a leaf lock, never held while a job runs
    std::deque<Job> jobs;
    bool draining = false;

    explicit Lane(core::TaskRuntime& r) : runtime(r) {}

    static void post(const std::shared_ptr<Lane>& lane, Job job) {
        {
            std::lock_guard lock(lane->mutex);
            lane->jobs.push_back(std::move(job));
            if (lane->draining) return;
            lane->draining = true;
        }
        // Nobody waits for the drain: its jobs answer for themselves.
        auto drained = lane->runtime.spawn_blocking([lane] { drain(*lane); });
    }

    static void drain(Lane& lane) {
        for (;;) {
            Job job;
            {
                std::lock_guard lock(lane.mutex);
                if (lane.jobs.empty()) {
                    lane.draining = false;
                    return;
                }
                job = std::move(lane.jobs.front());
                lane.jobs.pop_front();
            }
            job();
        }
    }
};

Dispatcher::Dispatcher(CommandTable table, core::TaskRuntime& runtime)
    : table_(std::make_shared<const CommandTable>(std::move(table))),
      runtime_(runtime),
      lane_(std::make_shared<Lane>(runtime)) {}

bool Dispatcher::dispatch(Invocation invocation) const {
    const CommandRow* row = table_->find(invocation.command);
    if (!row || !row->handler) {
        invocation.answer.finish(std::unexpected(command_not_found(invocation.command)));
        return false;
    }
    // The row reads nothing: only the answer channel goes on.
    if (row->answer_only) {
        invocation.args = Json::object();
        invocation.args_unread = false;
        invocation.text.clear();
    }
    // Measured before the invocation moves into its job.
    const bool short_call = row->blocking == Blocking::any_order && is_short_call(invocation);
    // The job keeps the table alive; nothing waits for it.
    auto job = [table = table_, row, invocation = std::move(invocation)]() mutable {
        run_command(*row, std::move(invocation));
    };
    switch (row->runs) {
        case Runs::Sync:
        case Runs::InDispatcher:
            if (row->blocking == Blocking::in_order) {
                Lane::post(lane_, std::move(job));
            } else if (row->blocking == Blocking::any_order && !short_call) {
                auto started = runtime_.spawn_blocking(std::move(job));
            } else {
                job();
            }
            break;
        case Runs::Async:
            if (row->blocking != Blocking::no) {
                // The task answers for itself; its future is not waited on.
                auto started = runtime_.spawn_blocking(std::move(job));
            } else {
                runtime_.spawn(std::move(job));
            }
            break;
    }
    return true;
}

bool Dispatcher::runs_off_caller(std::string_view command) const {
    const CommandRow* row = table_->find(command);
    if (!row || !row->handler) return false;
    return row->runs == Runs::Async || row->blocking != Blocking::no;
}

}  // namespace savrun::shell
