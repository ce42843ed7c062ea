// Collects the answers of invocations, from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "shell/invocation.h"

namespace savrun::shell::test_support {

struct Recorded {
    std::string command;
    bool ok;
    Json value;
};

class AnswerRecorder {
public:
    Invocation call(std::string command, Payload args = Json::object()) {
        Invocation inv;
        inv.command = command;
        inv.args = std::move(args);
        // The callback keeps a raw pointer to this recorder, so the recorder must outlive every
        // answer still to come. The command is captured by copy because the parameter is gone once
        // call returns.
        inv.answer = Answer(command, [this, command](bool ok, Json value) {
            std::lock_guard lock(mutex_);
            answers_.push_back({command, ok, std::move(value)});
            changed_.notify_all();
        });
        return inv;
    }

    std::vector<Recorded> answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }

    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // The predicate is tested before the first sleep, so answers already recorded count. False
        // means the timeout passed with fewer than count answers.
        return changed_.wait_for(lock, timeout, [&] { return answers_.size() >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Recorded> answers_;
};

}  // namespace savrun::shell::test_support
