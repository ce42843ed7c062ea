// The code map's reads of its file: the buffers of the last read, kept a
// few seconds, and one read of a file at a time. A 30 MB map needs some
// four times its size in buffers while it is read, so reads that come together
// (the map screen's opening questions, a request's graph_status and
// graph_map) share one set: a call that finds a read of the same unchanged
// file uses that read's map, any other waits until the buffers are free.
// One process-wide state the shell registers (in CodeMaps).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "graph/graph_file_internal.h"
#include "graph/idle_slot.h"

namespace savrun::graph {

// How many nodes and edges the last large map had per byte of its text: a
// generated 30 MB map with short ids has a node for every 320 bytes and an
// edge for every 64.
struct BufferUse {
    std::atomic<float> nodes = 1.0f / 300;
    std::atomic<float> edges = 1.0f / 60;
};

struct ReadBuffers;

class MapReads {
public:
    // The buffers are kept this long after the last read.
    static constexpr std::chrono::milliseconds kIdle{3'000};

    explicit MapReads(std::chrono::milliseconds idle = kIdle);
    ~MapReads();
    MapReads(const MapReads&) = delete;
    MapReads& operator=(const MapReads&) = delete;

    // The map at `path` (as graph_json_path builds it), its folder pinned and
    // its file opened as open_graph_json does on every call, read whole and
    // validated, handed to `use`; false for any failure, and then `use` is
    // not called. A call that finds a read of the same file (same object,
    // size and times) that keeps what `ends` asks for waits for that read's
    // map, or its failure, and uses it beside the others; any other call
    // waits until that read's users are done. The wait is for a read of at
    // most 32 MiB from a regular file and for the users' own work.
    bool read(const std::filesystem::path& path, const std::function<void(const GraphView&)>& use,
              EdgeEnds ends = EdgeEnds::resolved);

    // Reads of the file begun so far; a call that used another's read
    // begins none (tests).
    std::size_t reads_begun() const;
    // Whether the buffers of the last read are kept (tests).
    bool holds_buffers() const;

private:
    struct Shared;

    // One try of read: none when `join` let it use a read whose map lacks
    // what `ends` asks for.
    std::optional<bool> read_once(const std::filesystem::path& path, const std::function<void(const GraphView&)>& use,
                                  EdgeEnds ends, bool join);

    // The owner of the lock is whichever call is in read(): it guards
    // current_ and reads_begun_; kept_'s own lock is taken after it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;  // a read ended, or its users left
    std::shared_ptr<Shared> current_;  // the read under way, or whose map is in use
    std::size_t reads_begun_ = 0;
    IdleSlot<std::unique_ptr<ReadBuffers>> kept_;
    BufferUse use_;
};

}  // namespace savrun::graph
