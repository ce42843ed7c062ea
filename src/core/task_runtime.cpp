#include "core/task_runtime.h"

#include <atomic>
#include <thread>

namespace savrun::core {

// Owned jointly by the pool and its threads, so a thread that outlives a
// keep-alive race still finds it. Everything below `mutex` is guarded by it.
struct ThreadPool::State {
    std::size_t max_threads;
    std::chrono::milliseconds keep_alive;
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable all_done;
    std::deque<Job> queue;
    // The queue's length, for threads that look without the lock.
    std::atomic<std::size_t> queued = 0;
    std::size_t threads = 0;
    // Threads waiting on `work_ready`, and threads looking at `queued`
    // before they do.
    std::size_t idle = 0;
    std::size_t spinning = 0;
    bool stopping = false;
};

namespace {

// How long a thread that ran out of work keeps looking for more before it
// sleeps. Calls come in bursts (a page's start, a client's next request as
// soon as it has its answer): a thread still looking takes the next job
// without the wake-up of a sleeping one, which on a virtual machine's idle
// processor can take longer than the job.
constexpr std::chrono::microseconds kLookBeforeSleep{100};

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

ThreadPool::ThreadPool(std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>()) {
    state_->max_threads = max_threads == 0 ? 1 : max_threads;
    state_->keep_alive = keep_alive;
}

ThreadPool::~ThreadPool() {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->work_ready.notify_all();
    state_->all_done.wait(lock, [&] { return state_->threads == 0; });
}

void ThreadPool::submit(Job job) {
    bool start_thread = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(job));
        state_->queued.store(state_->queue.size(), std::memory_order_release);
        // A queued job already waiting for an idle thread counts against it.
        // A looking thread takes the lock before it sleeps and finds the job.
        if (state_->idle + state_->spinning >= state_->queue.size()) {
            if (state_->queue.size() > state_->spinning) state_->work_ready.notify_one();
        } else if (state_->threads < state_->max_threads) {
            ++state_->threads;
            start_thread = true;
        }
    }
    if (start_thread) std::thread(&ThreadPool::worker, state_).detach();
}

std::size_t ThreadPool::thread_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

void ThreadPool::worker(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        if (state->queue.empty()) {
            if (state->stopping) break;
            ++state->spinning;
            lock.unlock();
            const auto until = std::chrono::steady_clock::now() + kLookBeforeSleep;
            while (state->queued.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until)
                relax();
            lock.lock();
            --state->spinning;
            if (!state->queue.empty() || state->stopping) continue;
            ++state->idle;
            bool woke = state->work_ready.wait_for(lock, state->keep_alive, [&] {
                return !state->queue.empty() || state->stopping;
            });
            --state->idle;
            if (!woke) break;  // idle past the keep-alive
            continue;
        }
        Job job = std::move(state->queue.front());
        state->queue.pop_front();
        state->queued.store(state->queue.size(), std::memory_order_release);
        lock.unlock();
        job();
        job = nullptr;  // release what the job captured before taking the lock
        lock.lock();
    }
    --state->threads;
    if (state->threads == 0) state->all_done.notify_all();
}

TaskRuntime::TaskRuntime(std::size_t max_task_threads, std::size_t max_blocking_threads,
                         std::chrono::milliseconds keep_alive)
    : blocking_(max_blocking_threads, keep_alive), tasks_(max_task_threads, keep_alive) {}

namespace {

// The jobs of one run_together call, shared with the pool threads that may
// still look at them after the caller has gone on.
struct Together {
    explicit Together(std::vector<ThreadPool::Job> given)
        : jobs(std::move(given)), claimed(std::make_unique<std::atomic<bool>[]>(jobs.size())), left(jobs.size()) {}

    // Runs job `i` unless another thread has taken it.
    void take(std::size_t i) {
        if (claimed[i].exchange(true)) return;
        jobs[i]();
        jobs[i] = nullptr;
        std::lock_guard lock(mutex);
        if (--left == 0) all_done.notify_all();
    }

    std::vector<ThreadPool::Job> jobs;
    std::unique_ptr<std::atomic<bool>[]> claimed;
    std::mutex mutex;  // guards `left`
    std::condition_variable all_done;
    std::size_t left;
};

}  // namespace

void TaskRuntime::run_together(std::vector<ThreadPool::Job> jobs) {
    if (jobs.empty()) return;
    auto together = std::make_shared<Together>(std::move(jobs));
    const auto count = together->jobs.size();
    for (std::size_t i = 1; i < count; ++i) blocking_.submit([together, i] { together->take(i); });
    for (std::size_t i = 0; i < count; ++i) together->take(i);
    std::unique_lock lock(together->mutex);
    together->all_done.wait(lock, [&] { return together->left == 0; });
}

TaskRuntime& TaskRuntime::shared() {
    static TaskRuntime* runtime = new TaskRuntime();
    return *runtime;
}

}  // namespace savrun::core
