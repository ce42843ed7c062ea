// The task runtime behind asynchronous commands: a pool of task workers and
// a pool for blocking jobs (files, child processes, the credential store).
//
// Both pools grow on demand up to a cap and let idle threads go after a
// keep-alive period, so a task that waits for a long blocking job never
// stops other tasks from starting. A job that arrives while a pool is at its
// cap waits in that pool's queue.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

namespace savrun::core {

class ThreadPool {
public:
    using Job = std::move_only_function<void()>;

    ThreadPool(std::size_t max_threads, std::chrono::milliseconds keep_alive);
    // Waits for every queued and running job, then for the threads to end.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    void submit(Job job);

    // Threads alive right now (for tests).
    std::size_t thread_count() const;

private:
    struct State;
    static void worker(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

class TaskRuntime {
public:
    TaskRuntime(std::size_t max_task_threads = 256, std::size_t max_blocking_threads = 512,
                std::chrono::milliseconds keep_alive = std::chrono::seconds(10));

    // The process-wide runtime; never destroyed, so threads still running at
    // exit find it in place.
    static TaskRuntime& shared();

    // Starts a task; nothing waits for it and nothing can cancel it.
    void spawn(ThreadPool::Job task) { tasks_.submit(std::move(task)); }

    // Runs a blocking job on the blocking pool; the task waits on the future.
    template <class F>
    auto spawn_blocking(F&& job) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        std::promise<R> promise;
        auto future = promise.get_future();
        blocking_.submit([job = std::forward<F>(job), promise = std::move(promise)]() mutable {
            if constexpr (std::is_void_v<R>) {
                job();
                promise.set_value();
            } else {
                promise.set_value(job());
            }
        });
        return future;
    }

    // Runs the jobs at the same time, on the blocking pool and on the calling
    // thread, and returns once every one has ended. A job no pool thread has
    // started by the time the caller is free runs on the caller, so a pool
    // at its cap makes this slower, never stuck.
    void run_together(std::vector<ThreadPool::Job> jobs);

private:
    // Declared in this order so that blocking jobs outlive the tasks that
    // wait for them during destruction.
    ThreadPool blocking_;
    ThreadPool tasks_;
};

}  // namespace savrun::core
