/*
 * Builds the payload for dropped files and passes named events on to the registered sinks. add()
 * and remove() never edit the current list: under the mutex they copy it, change the copy and put
 * it in place. Both emit forms call the sinks on the caller's thread, in the order they were
 * added.
 */
#include "shell/events.h"

#include <algorithm>

#include "base/json_limits.h"
#include "base/utf8.h"

namespace savrun::shell {

// With no paths the result is still {"paths": []}.
Json file_drop_payload(const std::vector<std::string>& paths) {
    Json list = Json::array();
    for (const auto& path : paths) list.push_back(base::utf8_lossy(path));
    Json payload = Json::object();
    payload["paths"] = std::move(list);
    return payload;
}

void EventSink::emit_text(std::string_view name, std::string_view payload_text) {
    // Text that does not parse within the limits drops the event silently.
    auto payload = base::parse_json_bounded(payload_text);
    if (payload) emit(name, Json(std::move(*payload)));
}

void EventHub::add(std::shared_ptr<EventSink> sink) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<Sinks>(*sinks_);
    next->push_back(std::move(sink));
    sinks_ = std::move(next);
}

void EventHub::remove(const EventSink* sink) {
    std::lock_guard lock(mutex_);
    auto next = std::make_shared<Sinks>(*sinks_);
    // Matches by address, so a sink added twice goes entirely.
    std::erase_if(*next, [&](const auto& s) { return s.get() == sink; });
    sinks_ = std::move(next);
}

std::shared_ptr<const EventHub::Sinks> EventHub::current() const {
    std::lock_guard lock(mutex_);
    return sinks_;
}

void EventHub::emit(std::string_view name, const Json& payload) const {
    for (const auto& sink : *current()) sink->emit(name, payload);
}

void EventHub::emit_text(std::string_view name, std::string_view payload_text) const {
    for (const auto& sink : *current()) sink->emit_text(name, payload_text);
}

}  // namespace savrun::shell
