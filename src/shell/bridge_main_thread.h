// The thread that stands for the window's main thread in savrun-bridge:
// calls run on it one at a time, in arrival order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace savrun::shell {

class BridgeMainThread {
public:
    BridgeMainThread();
    // Runs what is queued, then ends the thread.
    ~BridgeMainThread();
    BridgeMainThread(const BridgeMainThread&) = delete;
    BridgeMainThread& operator=(const BridgeMainThread&) = delete;

    // Any thread.
    void post(std::move_only_function<void()> job);

private:
    void loop();

    std::mutex mutex_;  // guards jobs_ and stopping_
    std::condition_variable ready_;
    std::deque<std::move_only_function<void()>> jobs_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace savrun::shell
