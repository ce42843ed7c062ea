#include "shell/events.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace savrun::shell {

namespace {

// Guards sinks(); taken alone, never while a sink runs.
std::mutex& sinks_lock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::shared_ptr<EventSink>>& sinks() {
    static std::vector<std::shared_ptr<EventSink>> list;
    return list;
}

}  // namespace

void add_event_sink(std::shared_ptr<EventSink> sink) {
    std::lock_guard lock(sinks_lock());
    sinks().push_back(std::move(sink));
}

void remove_event_sink(const EventSink* sink) {
    std::lock_guard lock(sinks_lock());
    std::erase_if(sinks(), [&](const auto& s) { return s.get() == sink; });
}

void emit_event(std::string_view name, const Json& payload) {
    std::vector<std::shared_ptr<EventSink>> targets;
    {
        std::lock_guard lock(sinks_lock());
        targets = sinks();
    }
    for (const auto& sink : targets) sink->emit(name, payload);
}

}  // namespace savrun::shell
