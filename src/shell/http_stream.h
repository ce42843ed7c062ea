// The queue of one open stream (shell/http_answer.h's Stream): the
// handler's writers fill it from any thread and the connection loop
// (shell/http_server.cpp) takes from it; writes past the memory's room wait
// in a temporary file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/temp_file.h"
#include "shell/http_answer.h"

namespace savrun::shell::http {

// Who is told that a stream has writes to take, or ended: the connection
// loop.
class StreamReadiness {
public:
    virtual ~StreamReadiness() = default;
    // Any thread.
    virtual void stream_ready(std::uint64_t connection) = 0;
};

// One open stream's queue, shared by the handler's writers and the server.
class StreamState final : public Stream {
public:
    StreamState(std::weak_ptr<StreamReadiness> server, std::uint64_t connection, StreamOptions options)
        : server_(std::move(server)), connection_(connection), options_(std::move(options)) {}

    bool write(std::string bytes) override {
        return write_shared(std::make_shared<const std::string>(std::move(bytes)));
    }
    bool write_shared(std::shared_ptr<const std::string> bytes) override;
    bool ended() const override {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    void end() override;

    // The server's side: what is queued, and whether the stream ended with
    // nothing more to come.
    bool take(std::deque<std::shared_ptr<const std::string>>& into) {
        std::lock_guard lock(mutex_);
        scheduled_ = false;
        for (auto& piece : queued_) into.push_back(std::move(piece));
        queued_.clear();
        // What waits in the file is newer than all that was in memory: a
        // piece of it follows, and the rest when that went out.
        if (spilled() > 0) {
            if (auto piece = read_spilled(); piece && !piece->empty()) {
                held_ += piece->size();
                into.push_back(std::move(piece));
            } else {
                // A file that cannot be read back ends the stream rather
                // than leave a gap unsaid.
                drop_spill();
                ended_ = true;
            }
        }
        return ended_ && spilled() == 0;
    }
    void mark_ended() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        queued_.clear();
        drop_spill();
    }
    // `bytes` of the stream's writes went out. Once half of the queue's room
    // is free again after a write was dropped, the notice is queued.
    void sent(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        held_ -= std::min(held_, bytes);
        if (lagging_ && !ended_ && spilled() == 0 &&
            held_ + options_.lag_notice.size() <= options_.max_queued_bytes / 2) {
            lagging_ = false;
            held_ += options_.lag_notice.size();
            queued_.push_back(std::make_shared<const std::string>(options_.lag_notice));
        }
    }
    const StreamOptions& options() const { return options_; }

private:
    // Below the size from which the process maps blocks apart: pieces come
    // from the heap, without a fresh mapping and its page faults each.
    static constexpr std::size_t kSpillPiece = 192 * 1024;

    // Locked. Bytes in the file not taken yet.
    std::size_t spilled() const { return spill_end_ - spill_start_; }
    // Locked. Appends to the file; false when it is full or cannot be written.
    bool spill(const std::string& bytes) {
        if (spilled() + bytes.size() > options_.max_spilled_bytes) return false;
        if (!spill_) {
            // Frames are small: the file is written in large pieces.
            base::open_temp_file(spill_, kSpillPiece);
        }
        // A failed write leaves what the file held as it was: only this
        // write is dropped, and told as any other.
        // Writes in a row go through the file's buffer; only after a read
        // is the place set again.
        if (!spill_ || (!writing_ && std::fseek(spill_.get(), static_cast<long>(spill_end_), SEEK_SET) != 0)) return false;
        writing_ = true;
        if (std::fwrite(bytes.data(), 1, bytes.size(), spill_.get()) != bytes.size()) {
            writing_ = false;
            return false;
        }
        spill_end_ += bytes.size();
        return true;
    }
    // Locked. The next piece of the file; once it is all read the file is
    // written from its start again.
    std::shared_ptr<const std::string> read_spilled() {
        writing_ = false;
        if (std::fflush(spill_.get()) != 0 || std::fseek(spill_.get(), static_cast<long>(spill_start_), SEEK_SET) != 0)
            return nullptr;
        std::string piece;
        piece.resize_and_overwrite(std::min(kSpillPiece, spilled()), [&](char* data, std::size_t size) {
            return std::fread(data, 1, size, spill_.get());
        });
        if (piece.size() != std::min(kSpillPiece, spilled())) return nullptr;
        spill_start_ += piece.size();
        if (spill_start_ == spill_end_) spill_start_ = spill_end_ = 0;
        return std::make_shared<const std::string>(std::move(piece));
    }
    void drop_spill() {
        spill_.reset();
        writing_ = false;
        spill_start_ = spill_end_ = 0;
    }

    std::weak_ptr<StreamReadiness> server_;
    std::uint64_t connection_;
    StreamOptions options_;
    mutable std::mutex mutex_;  // guards everything below
    std::deque<std::shared_ptr<const std::string>> queued_;
    // Writes past the memory's room, in order, from spill_start_ to spill_end_.
    base::TempFile spill_;
    std::size_t spill_start_ = 0;
    std::size_t spill_end_ = 0;
    // The file's place is at spill_end_, after a write.
    bool writing_ = false;
    bool ended_ = false;
    // The server was told of queued writes it has not taken yet.
    bool scheduled_ = false;
    // Bytes written and not yet sent, queued here or at the server.
    std::size_t held_ = 0;
    // Writes were dropped and the notice is owed.
    bool lagging_ = false;
};

}  // namespace savrun::shell::http
