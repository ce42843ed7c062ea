// The bridge's open /events streams: every event goes to each of them as a
// server-sent event. The events of one burst on one thread (what one read of
// an agent's output yields) go out as one buffer that every stream shares,
// once the burst ends.
#pragma once

#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "shell/events.h"
#include "shell/http_server.h"

namespace savrun::shell {

// The frame of the "events-lost" event a stream gets in the place of events
// it was too far behind to be sent.
std::string events_lost_frame();

class BridgeEventStreams : public EventSink, public std::enable_shared_from_this<BridgeEventStreams> {
public:
    // "event: <name>\ndata: <payload>\n\n"
    void emit(std::string_view name, const Json& payload) override;
    void emit_text(std::string_view name, std::string_view payload_text) override;

    // Writes `first` to the stream, then every later event. A stream that
    // ended (its peer went away, or the server stopped) is dropped.
    void add(std::shared_ptr<http::Stream> stream, std::string first);

private:
    // The frame goes into this thread's batch while a burst is open (and
    // the streams are held by a shared pointer), else out at once.
    void send(std::string_view frame);
    // This thread's batch for this bridge's streams while a burst is open
    // (and the streams are held by a shared pointer), else none.
    std::string* burst_batch();
    // Sends the batch before its burst ends once it is large.
    void batch_grew();
    void write_all(std::shared_ptr<const std::string> frame);

    std::mutex mutex_;  // guards streams_; held while writing, so frames keep their order
    std::list<std::shared_ptr<http::Stream>> streams_;
};

}  // namespace savrun::shell
