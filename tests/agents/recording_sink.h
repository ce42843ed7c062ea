// A run event sink that keeps what it was given, for the tests.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agents/run_events.h"

namespace savrun::testing {

class RecordingSink : public agents::RunEventSink {
public:
    Result<void> emit(std::string_view name, nlohmann::ordered_json payload) override {
        std::lock_guard lock(mutex_);
        if (failure_) return std::unexpected(base::AppError::plain(*failure_));
        events_.emplace_back(std::string(name), std::move(payload));
        return {};
    }

    std::vector<std::pair<std::string, nlohmann::ordered_json>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void fail_with(std::string text) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(text);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
    std::optional<std::string> failure_;
};

}  // namespace savrun::testing
