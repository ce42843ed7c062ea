// The reader of one code map's text: the room a read writes into, kept from
// one read to the next, and the pass that reads and validates the text into
// GraphView's lists. The code map's own (graph_file_internal.h is what its
// other files use); the kept room and the sharing of reads are MapReads'.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "base/error.h"
#include "graph/graph_file_internal.h"
#include "graph/id_table.h"

namespace savrun::graph {

// What a read writes besides the text: simdjson's parser, a padded copy of
// a text that needs one, the lists, the ids' table, the unescaped copies of texts that hold an escape and the
// strict reader's copies of texts. A view read into it lives until the room
// is used for the next read.
struct ReaderRoom {
    // A text of at least this many bytes is read in parts on a few threads
    // when its layout allows (tests set less).
    static constexpr std::size_t kPartsFrom = 1024 * 1024;

    simdjson::ondemand::parser parser;
    simdjson::padded_string padded;             // a copy of a text given without padding
    std::unique_ptr<std::uint8_t[]> unescaped;  // made when a read first needs it
    std::size_t unescaped_size = 0;
    GraphView lists;                 // of the last read, with their room; their elements are stale
    IdTable ids;                     // the node ids of the last read, into its text
    std::deque<std::string> copies;  // texts of the strict reader; never moved once made
    std::size_t parts_from = kPartsFrom;
    // Set while a read that was not asked for the edges' ends is under way
    // (MapReads): true once a call that needs them waits for its map, so
    // that a map read in parts looks them up while its edges are read if
    // that call came in time.
    const std::atomic<bool>* ends_wanted = nullptr;
    std::size_t parts_read = 0;  // by the last read, 0 when it read the text in one pass (tests)
    // Of a read in parts: the text with the two lists emptied, the room of
    // each part (a list's share, read by a thread of its own), and each kept
    // node's id as the ids' table enters it.
    simdjson::padded_string outline;
    std::vector<std::unique_ptr<ReaderRoom>> parts;
    std::vector<IdTable::Entry> hashes;
    // Of a read in parts whose edges' ends are counted per node: each
    // reading thread's counts.
    std::vector<std::vector<std::uint32_t>> degrees_by_thread;
};

// The validated map of `bytes`, or the first rule it breaks (see
// validate_graph_json). `bytes` is followed by at least
// simdjson::SIMDJSON_PADDING readable bytes when `padded`, so the fast
// reader need not copy them first; such a text is the caller's own writable
// buffer, whose bytes between a large map's parts are changed while they
// are read and put back before this returns. The view's texts point into `bytes` or
// into the room; `parsed_fast` tells whether simdjson read the text.
Result<GraphView> read_map_text(std::string_view bytes, bool padded, ReaderRoom& room, EdgeEnds ends,
                                bool* parsed_fast = nullptr);

// Each edge's ends of `view` as node positions (GraphView::ends), looked up
// in the ids of the read that made it into `room`: by up to four threads
// for a large map, each its own share of the edges (the look-ups are cache
// misses in a table of megabytes, and one thread waits on each in turn).
void resolve_ends(const ReaderRoom& room, GraphView& view);

// Each node's degree of `view` (GraphView::degrees) from its edges, their
// ends resolved first when they are not; nothing when the read counted them.
void count_degrees(const ReaderRoom& room, GraphView& view);

// The lists of a view the reader made handed back, their room kept: the
// next read clears them, or writes over their elements (a large map's
// join, which then fills no new ones).
void give_back(ReaderRoom& room, GraphView&& view);

}  // namespace savrun::graph
