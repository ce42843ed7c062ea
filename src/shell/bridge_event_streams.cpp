#include "shell/bridge_event_streams.h"

#include <fmt/format.h>

namespace savrun::shell {

std::string events_lost_frame() { return fmt::format("event: {}\ndata: {{}}\n\n", kEventsLostEvent); }

void BridgeEventStreams::emit(std::string_view name, const Json& payload) {
    // The payload is written straight into a buffer this thread keeps, and
    // the frame every stream then shares is a copy of just its size: frames
    // wait in the queues of slow pages, where room reserved for growth would
    // be held as long as they.
    thread_local std::string frame;
    frame.clear();
    frame += "event: ";
    frame += name;
    frame += "\ndata: ";
    append_json_text(frame, payload);
    frame += "\n\n";
    auto shared = std::make_shared<const std::string>(frame);
    if (frame.capacity() > 64 * 1024) std::string().swap(frame);
    write_all(std::move(shared));
}

void BridgeEventStreams::emit_text(std::string_view name, std::string_view payload_text) {
    constexpr std::string_view kEvent = "event: ", kData = "\ndata: ", kEnd = "\n\n";
    std::string frame;
    frame.reserve(kEvent.size() + name.size() + kData.size() + payload_text.size() + kEnd.size());
    frame += kEvent;
    frame += name;
    frame += kData;
    frame += payload_text;
    frame += kEnd;
    write_all(std::make_shared<const std::string>(std::move(frame)));
}

void BridgeEventStreams::write_all(std::shared_ptr<const std::string> frame) {
    std::lock_guard lock(mutex_);
    streams_.remove_if([&](const std::shared_ptr<http::Stream>& stream) { return !stream->write_shared(frame); });
}

void BridgeEventStreams::add(std::shared_ptr<http::Stream> stream, std::string first) {
    std::lock_guard lock(mutex_);
    if (stream->write(std::move(first))) streams_.push_back(std::move(stream));
}

}  // namespace savrun::shell
