// Events to the page: a named JSON payload delivered to every page that
// listens (the window's web view, the loopback bridge's browsers).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/invocation.h"

namespace savrun::shell {

// Told to a page in the place of events it fell too far behind to be given
// (its payload is empty): a run's live output since then is in its answer.
inline constexpr std::string_view kEventsLostEvent = "events-lost";

// Files dropped on the window: {"paths": [local paths, in order]}. Only the
// window's own page hears it (the bridge can inject it for tests).
inline constexpr std::string_view kFileDropEvent = "drag-drop";
// The payload of kFileDropEvent; a path that is not UTF-8 has its invalid
// bytes replaced.
Json file_drop_payload(const std::vector<std::string>& paths);

// One way of reaching pages. The window and the bridge each add one.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Called from any thread; delivers without blocking for long.
    virtual void emit(std::string_view name, const Json& payload) = 0;
};

// Every sink of the process; start-up registers the one hub as a shared
// state object. Any thread.
class EventHub {
public:
    void add(std::shared_ptr<EventSink> sink);
    void remove(const EventSink* sink);
    // Sends one event to every page. Without a sink the event is dropped, as
    // with a page that does not listen.
    void emit(std::string_view name, const Json& payload) const;

private:
    // Taken alone, never while a sink runs.
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<EventSink>> sinks_;
};

}  // namespace savrun::shell
