#include "core/task_runtime.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using savrun::core::TaskRuntime;
using savrun::core::ThreadPool;

TEST(TaskRuntime, BlockingJobsAnswerTheirTask) {
    TaskRuntime runtime;
    std::promise<int> result;
    auto future = result.get_future();
    runtime.spawn([&] { result.set_value(runtime.spawn_blocking([] { return 41; }).get() + 1); });
    EXPECT_EQ(future.get(), 42);
}

TEST(TaskRuntime, LongTasksDoNotHoldBackNewOnes) {
    // Every thread the pool may start is busy waiting; a new task still runs
    // because the pool grows.
    TaskRuntime runtime(64, 64);
    std::latch release(1);
    std::latch started(16);
    for (int i = 0; i < 16; ++i)
        runtime.spawn([&] {
            started.count_down();
            release.wait();
        });
    started.wait();
    std::promise<void> ran;
    runtime.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    release.count_down();
}

TEST(ThreadPool, CapQueuesAndIdleThreadsLeave) {
    ThreadPool pool(2, std::chrono::milliseconds(50));
    std::atomic<int> done = 0;
    std::latch release(1);
    for (int i = 0; i < 5; ++i)
        pool.submit([&] {
            release.wait();
            ++done;
        });
    EXPECT_EQ(pool.thread_count(), 2u);
    release.count_down();
    for (int i = 0; i < 200 && pool.thread_count() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(done, 5);
    EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(ThreadPool, DestructionWaitsForQueuedJobs) {
    std::atomic<int> done = 0;
    {
        ThreadPool pool(1, std::chrono::seconds(10));
        for (int i = 0; i < 10; ++i) pool.submit([&] { ++done; });
    }
    EXPECT_EQ(done, 10);
}

TEST(TaskRuntime, JobsRunTogetherAndNeverWaitForAFullPool) {
    TaskRuntime runtime(4, 4);
    const auto timed = [&] {
        const auto start = std::chrono::steady_clock::now();
        std::atomic<int> done = 0;
        std::vector<ThreadPool::Job> jobs;
        for (int i = 0; i < 3; ++i)
            jobs.push_back([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                ++done;
            });
        runtime.run_together(std::move(jobs));
        EXPECT_EQ(done, 3);
        return std::chrono::steady_clock::now() - start;
    };
    EXPECT_LT(timed(), std::chrono::milliseconds(500));

    // Every thread of the blocking pool is busy: the caller runs the jobs.
    std::latch release(1);
    std::latch started(4);
    for (int i = 0; i < 4; ++i)
        runtime.spawn_blocking([&] {
            started.count_down();
            release.wait();
        });
    started.wait();
    EXPECT_GE(timed(), std::chrono::milliseconds(600));
    release.count_down();
    runtime.run_together({});
}

TEST(ThreadPool, JobsOfABurstRunTogetherWhetherTheThreadsStillLookOrSleep) {
    // Four threads finish their jobs; a burst of four jobs that can only end
    // together follows at once (threads still looking for work), a moment
    // later, or once they sleep. None may wait behind another.
    for (auto pause : {std::chrono::microseconds(0), std::chrono::microseconds(30), std::chrono::microseconds(1000),
                       std::chrono::microseconds(20000)}) {
        ThreadPool pool(4, std::chrono::seconds(10));
        std::latch warmed(4);
        std::latch hold(1);
        for (int i = 0; i < 4; ++i)
            pool.submit([&] {
                warmed.count_down();
                hold.wait();
            });
        warmed.wait();
        hold.count_down();
        std::this_thread::sleep_for(pause);
        // Each job waits (at most 5 s) until all four are running.
        std::atomic<int> running = 0;
        std::atomic<int> met = 0;
        for (int i = 0; i < 4; ++i)
            pool.submit([&] {
                ++running;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (running < 4 && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                if (running == 4) ++met;
            });
        for (int i = 0; i < 700 && met < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(met, 4) << "after a pause of " << pause.count() << " µs";
        EXPECT_EQ(pool.thread_count(), 4u);
    }
}
