#include "graph/map_reads.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <simdjson.h>

#include "core/pinned_dir.h"
#include "graph/map_text_reader.h"
#include "platform/memory.h"
#include "platform/pinned_fs.h"

namespace savrun::graph {

// The buffers of one read: the file's bytes and the reader's room. Mapping
// their pages is much of what a fresh read costs (a 30 MB map: some 60 ms
// of a cold read's 200).
struct ReadBuffers {
    std::string bytes;
    ReaderRoom room;
};

namespace {

// Threads that copy a large map's bytes from the page cache.
constexpr std::size_t kReadThreads = 4;

// Below this a map reads fast enough on buffers mapped as they are written.
constexpr std::size_t kMapAheadFrom = 1024 * 1024;

// A fresh reader for a large map: the pages its lists will use are mapped
// on other threads while this one reads the file, since mapping them takes
// about as long as reading the map (a 30 MB map's lists need some 40 MB; at
// about 1.4 µs a page, some 15 ms). The threads only map pages, never write
// a byte, and end before the buffers are freed.
class PagesAhead {
public:
    PagesAhead(const BufferUse& use, GraphView& lists, EdgeEnds ends, std::size_t size) {
        const auto helpers = std::min<std::size_t>(std::thread::hardware_concurrency(), 4);
        if (helpers < 2 || size < kMapAheadFrom) return;
        const auto part = [size](float per_byte, std::size_t most) {
            return std::min(static_cast<std::size_t>(per_byte * static_cast<float>(size)), most);
        };
        // The room the reader makes for the lists when they come, made now.
        const std::size_t nodes = part(use.nodes, kGraphMaxNodes);
        const bool none_kept = ends == EdgeEnds::counted || ends == EdgeEnds::degrees;
        const std::size_t edges = none_kept ? 0 : part(use.edges, kGraphMaxEdges);
        lists.nodes.reserve(nodes);
        lists.edges.reserve(edges);
        if (ends == EdgeEnds::resolved) lists.ends.reserve(edges);
        const std::pair<void*, std::size_t> regions[] = {
            {lists.nodes.data(), lists.nodes.capacity() * sizeof(GraphView::Node)},
            {lists.edges.data(), lists.edges.capacity() * sizeof(GraphView::Edge)},
            {lists.ends.data(), lists.ends.capacity() * sizeof(lists.ends[0])},
        };
        // In huge pages where they are large enough: a few page faults each.
        for (const auto& [start, bytes] : regions) platform::advise_huge_pages(start, bytes);
        // In the order the reader writes them, spread over the helpers.
        std::vector<std::vector<std::pair<void*, std::size_t>>> shares(std::min<std::size_t>(helpers - 1, 3));
        for (std::size_t i = 0; i < std::size(regions); ++i) shares[i % shares.size()].push_back(regions[i]);
        for (auto& share : shares)
            threads_.emplace_back([share = std::move(share)] {
                for (const auto& [start, bytes] : share) platform::map_pages_now(start, bytes);
            });
    }

    // After a map of `size` bytes was read and the reader kept `nodes` and
    // `edges`: how many there were, for the next fresh reader.
    static void note_use(BufferUse& use, std::size_t size, std::size_t nodes, std::size_t edges) {
        if (size < kMapAheadFrom) return;
        // A little more than this map had, for one a little larger.
        const auto count_per_byte = [size](std::size_t count) {
            return static_cast<float>(count) / static_cast<float>(size) * 1.05f;
        };
        use.nodes = count_per_byte(nodes);
        use.edges = count_per_byte(edges);
    }

private:
    std::vector<std::jthread> threads_;
};

// Which file a read read: its path and the object with its size and times.
struct FileKey {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    friend bool operator==(const FileKey&, const FileKey&) = default;
};

// Reads the opened map into `buffers` and validates it; none for any
// failure. The folder and the file are closed before the text is read.
std::optional<GraphView> read_opened(ReadBuffers& buffers, OpenedGraphJson opened, const platform::NodeInfo& info,
                                     EdgeEnds ends, BufferUse& use) {
    std::string& bytes = buffers.bytes;
    std::optional<PagesAhead> ahead;
    // A fresh reader's lists have no room yet (a map read in parts leaves
    // the reader's own parser small).
    if (info.size <= kGraphMaxBytes && buffers.room.lists.nodes.capacity() == 0)
        ahead.emplace(use, buffers.room.lists, ends, static_cast<std::size_t>(info.size));
    {
        const OpenedGraphJson closed_after = std::move(opened);
        if (!core::read_capped_into(closed_after.file, kGraphMaxBytes, bytes,
                                    {.size = info.size, .spare = simdjson::SIMDJSON_PADDING, .threads = kReadThreads}))
            return std::nullopt;
    }
    // The padding simdjson may look into holds no stale text: zeros.
    const std::size_t size = bytes.size();
    bytes.resize(size + simdjson::SIMDJSON_PADDING);
    bytes.resize(size);
    bool parsed_fast = false;
    auto view = read_map_text(bytes, bytes.capacity() - bytes.size() >= simdjson::SIMDJSON_PADDING, buffers.room,
                              ends, &parsed_fast);
    if (!view) return std::nullopt;
    if (parsed_fast && ahead) PagesAhead::note_use(use, bytes.size(), view->nodes.size(), view->edge_count);
    return std::move(*view);
}

// Whether a read that kept `kept` serves a call that asks for `asked`. A
// read of the counts serves one of the degrees when that call came before
// its edges were read (ReaderRoom::ends_wanted: they are counted per node,
// or kept); else the call reads the file again (see usable).
bool serves(EdgeEnds kept, EdgeEnds asked) {
    switch (asked) {
        case EdgeEnds::counted: return true;
        case EdgeEnds::degrees: return true;
        case EdgeEnds::resolved:
        case EdgeEnds::left_out: return kept == EdgeEnds::resolved || kept == EdgeEnds::left_out;
    }
    return false;
}

// Whether a read's map holds what a call that asks for `asked` needs, its
// ends or degrees made from its edges where they are kept.
bool usable(const GraphView& view, EdgeEnds asked) {
    const bool edges_kept = view.edges.size() == view.edge_count;
    if (asked == EdgeEnds::degrees) return edges_kept || view.degrees.size() == view.nodes.size();
    return asked == EdgeEnds::counted || edges_kept;
}

}  // namespace

// One read of a file and the calls that use its map.
struct MapReads::Shared {
    enum class State : std::uint8_t { reading, ready, failed };

    FileKey key;
    EdgeEnds kept;                     // what the reader was asked for; ends are resolved on demand too
    State state = State::reading;      // set once by the reader, under the lock
    std::atomic<bool> ends_wanted{false};  // a user that needs the ends came (ReaderRoom::ends_wanted)
    GraphView view;                    // when ready; its ends once `resolved` ran
    std::mutex completed;              // held while a user's ends or degrees are made from the edges
    bool degrees_counted = false;      // under `completed`
    std::size_t users = 1;             // under the lock
    std::unique_ptr<ReadBuffers> buffers;
};

MapReads::MapReads(std::chrono::milliseconds idle) : kept_(idle) {}
MapReads::~MapReads() = default;

bool MapReads::read(const std::filesystem::path& path, const std::function<void(const GraphView&)>& use,
                    EdgeEnds ends) {
    if (auto done = read_once(path, use, ends, /*join=*/true)) return *done;
    // The read it joined had not kept what it needs: one of its own.
    return read_once(path, use, ends, /*join=*/false).value_or(false);
}

std::optional<bool> MapReads::read_once(const std::filesystem::path& path,
                                        const std::function<void(const GraphView&)>& use, EdgeEnds ends, bool join) {
    auto opened = open_graph_json(path);
    if (!opened) return false;
    const auto info = platform::node_info(opened->file);
    if (!info) return false;
    FileKey key{path.string(), info->device, info->inode, info->size, info->modified_ns, info->changed_ns};

    std::unique_lock lock(mutex_);
    std::shared_ptr<Shared> shared;
    for (;;) {
        if (!current_) break;
        if (join && current_->key == key && serves(current_->kept, ends)) {
            shared = current_;
            ++shared->users;
            if (ends == EdgeEnds::resolved || ends == EdgeEnds::degrees) shared->ends_wanted = true;
            break;
        }
        changed_.wait(lock);
    }
    const bool reader = !shared;
    if (reader) {
        shared = current_ = std::make_shared<Shared>();
        shared->key = std::move(key);
        shared->kept = ends;
        ++reads_begun_;
        kept_.use([&](std::optional<std::unique_ptr<ReadBuffers>>& kept) {
            if (kept) shared->buffers = std::move(*std::exchange(kept, std::nullopt));
        });
        if (!shared->buffers) shared->buffers = std::make_unique<ReadBuffers>();
    }
    // The last user hands the buffers back for the next read, whatever this
    // call gives.
    struct Leave {
        MapReads& reads;
        Shared& shared;
        std::unique_lock<std::mutex>& lock;
        ~Leave() {
            if (!lock.owns_lock()) lock.lock();
            if (--shared.users > 0) return;
            if (shared.state == Shared::State::ready) give_back(shared.buffers->room, std::move(shared.view));
            reads.kept_.use([&](std::optional<std::unique_ptr<ReadBuffers>>& kept) {
                if (!kept) kept = std::move(shared.buffers);
            });
            shared.buffers.reset();
            reads.current_.reset();
            reads.changed_.notify_all();
        }
    } leave{*this, *shared, lock};

    if (reader) {
        lock.unlock();
        shared->buffers->room.ends_wanted = &shared->ends_wanted;
        auto view = read_opened(*shared->buffers, std::move(*opened), *info, shared->kept, use_);
        shared->buffers->room.ends_wanted = nullptr;
        lock.lock();
        if (view) shared->view = std::move(*view);
        shared->state = view ? Shared::State::ready : Shared::State::failed;
        changed_.notify_all();
    } else {
        { const OpenedGraphJson closed = std::move(*opened); }
        changed_.wait(lock, [&] { return shared->state != Shared::State::reading; });
    }
    lock.unlock();
    if (shared->state == Shared::State::failed) return false;
    if (!usable(shared->view, ends)) return std::nullopt;
    if (ends == EdgeEnds::resolved || ends == EdgeEnds::degrees) {
        std::lock_guard completing(shared->completed);
        GraphView& view = shared->view;
        if (ends == EdgeEnds::resolved && view.ends.size() != view.edges.size())
            resolve_ends(shared->buffers->room, view);
        if (ends == EdgeEnds::degrees && !std::exchange(shared->degrees_counted, true))
            count_degrees(shared->buffers->room, view);
    }
    use(shared->view);
    return true;
}

std::size_t MapReads::reads_begun() const {
    std::lock_guard lock(mutex_);
    return reads_begun_;
}

bool MapReads::holds_buffers() const { return kept_.holds(); }

bool with_graph_json(const std::filesystem::path& path, const std::function<void(const GraphView&)>& use,
                     EdgeEnds ends) {
    auto opened = open_graph_json(path);
    if (!opened) return false;
    const auto info = platform::node_info(opened->file);
    if (!info) return false;
    ReadBuffers buffers;
    BufferUse fresh;
    auto view = read_opened(buffers, std::move(*opened), *info, ends, fresh);
    if (!view) return false;
    use(*view);
    return true;
}

}  // namespace savrun::graph
