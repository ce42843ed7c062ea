#include "shell/http_stream.h"

#include "core/burst.h"

namespace savrun::shell::http {

bool StreamState::write_shared(std::shared_ptr<const std::string> bytes) {
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        if (lagging_) return true;
        // Once writes wait in the file, the next ones follow them there.
        const bool in_memory = spilled() == 0 && (held_ == 0 || held_ + bytes->size() <= options_.max_queued_bytes);
        if (!in_memory && spill(*bytes)) {
            wake = !std::exchange(scheduled_, true);
        } else if (!in_memory) {
            // Too far behind: this write is dropped, and the peer hears of
            // it once it has caught up; without a notice to send, the
            // stream ends rather than leave a gap unsaid.
            if (options_.lag_notice.empty()) {
                ended_ = true;
                queued_.clear();
                drop_spill();
                wake = true;
            } else {
                lagging_ = true;
                return true;
            }
        } else {
            held_ += bytes->size();
            queued_.push_back(std::move(bytes));
            wake = !std::exchange(scheduled_, true);
        }
    }
    // The server is woken once the writing thread's burst ends: one wake-up
    // for the many events of one piece of an agent's output.
    if (wake)
        core::after_burst([server = server_, connection = connection_] {
            if (auto alive = server.lock()) alive->stream_ready(connection);
        });
    return !ended();
}

void StreamState::end() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    if (auto server = server_.lock()) server->stream_ready(connection_);
}

}  // namespace savrun::shell::http
