// Events to the page: a named JSON payload delivered to every page that
// listens (the window's web view, the loopback bridge's browsers).
#pragma once

#include <memory>
#include <string_view>

#include "shell/invocation.h"

namespace savrun::shell {

// One way of reaching pages. The window and the bridge each add one.
class EventSink {
public:
    virtual ~EventSink() = default;
    // Called from any thread; delivers without blocking for long.
    virtual void emit(std::string_view name, const Json& payload) = 0;
};

void add_event_sink(std::shared_ptr<EventSink> sink);
void remove_event_sink(const EventSink* sink);

// Sends one event to every page, from any thread. Without a sink the event
// is dropped, as with a page that does not listen.
void emit_event(std::string_view name, const Json& payload);

}  // namespace savrun::shell
