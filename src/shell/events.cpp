#include "shell/events.h"

#include <algorithm>

#include "base/utf8.h"

namespace savrun::shell {

Json file_drop_payload(const std::vector<std::string>& paths) {
    Json list = Json::array();
    for (const auto& path : paths) list.push_back(base::utf8_lossy(path));
    Json payload = Json::object();
    payload["paths"] = std::move(list);
    return payload;
}

void EventHub::add(std::shared_ptr<EventSink> sink) {
    std::lock_guard lock(mutex_);
    sinks_.push_back(std::move(sink));
}

void EventHub::remove(const EventSink* sink) {
    std::lock_guard lock(mutex_);
    std::erase_if(sinks_, [&](const auto& s) { return s.get() == sink; });
}

void EventHub::emit(std::string_view name, const Json& payload) const {
    std::vector<std::shared_ptr<EventSink>> targets;
    {
        std::lock_guard lock(mutex_);
        targets = sinks_;
    }
    for (const auto& sink : targets) sink->emit(name, payload);
}

}  // namespace savrun::shell
