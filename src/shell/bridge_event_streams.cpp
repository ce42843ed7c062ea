#include "shell/bridge_event_streams.h"

#include <fmt/format.h>

#include "core/burst.h"

namespace savrun::shell {

namespace {

// The frames of this thread's open burst, for the streams of `owner`, which
// the batch's flush (put off to the burst's end) keeps alive.
struct Batch {
    BridgeEventStreams* owner = nullptr;
    std::string bytes;
};
thread_local Batch batch;

// A batch this large goes out before its burst ends.
constexpr std::size_t kMostBatchBytes = 256 * 1024;

// One copy of just the batch's size, shared by every stream: batches wait in
// the queues of slow pages, where room reserved for growth would be held as
// long as they.
std::shared_ptr<const std::string> take_batch() {
    auto shared = std::make_shared<const std::string>(batch.bytes);
    batch.bytes.clear();
    batch.owner = nullptr;
    if (batch.bytes.capacity() > 4 * kMostBatchBytes) std::string().swap(batch.bytes);
    return shared;
}

}  // namespace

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
    send(frame);
    if (frame.capacity() > 64 * 1024) std::string().swap(frame);
}

void BridgeEventStreams::emit_text(std::string_view name, std::string_view payload_text) {
    // Within a burst the frame is written straight into the batch.
    if (auto* into = burst_batch()) {
        into->append("event: ").append(name).append("\ndata: ").append(payload_text).append("\n\n");
        return batch_grew();
    }
    thread_local std::string frame;
    frame.clear();
    frame += "event: ";
    frame += name;
    frame += "\ndata: ";
    frame += payload_text;
    frame += "\n\n";
    send(frame);
    if (frame.capacity() > 64 * 1024) std::string().swap(frame);
}

void BridgeEventStreams::send(std::string_view frame) {
    auto* into = burst_batch();
    if (!into) return write_all(std::make_shared<const std::string>(frame));
    into->append(frame);
    batch_grew();
}

std::string* BridgeEventStreams::burst_batch() {
    if (!core::in_burst()) return nullptr;
    if (batch.owner != this) {
        auto self = weak_from_this().lock();
        if (!self) return nullptr;
        // Another bridge's frames of this burst go first, in their order.
        if (batch.owner) batch.owner->write_all(take_batch());
        batch.owner = this;
        core::after_burst([self = std::move(self)] {
            if (batch.owner == self.get()) self->write_all(take_batch());
        });
    }
    return &batch.bytes;
}

void BridgeEventStreams::batch_grew() {
    if (batch.bytes.size() >= kMostBatchBytes) write_all(take_batch());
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
