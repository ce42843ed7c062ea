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
    // The same event with its payload already written as `json_text` writes
    // it: sinks that send text take it as it is, the others read it back.
    virtual void emit_text(std::string_view name, std::string_view payload_text);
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
    void emit_text(std::string_view name, std::string_view payload_text) const;

private:
    using Sinks = std::vector<std::shared_ptr<EventSink>>;
    // The sinks as an event finds them: replaced whole, so that an event
    // takes them without a copy.
    std::shared_ptr<const Sinks> current() const;
    // Taken alone, never while a sink runs.
    mutable std::mutex mutex_;
    std::shared_ptr<const Sinks> sinks_ = std::make_shared<const Sinks>();
};

}  // namespace savrun::shell
