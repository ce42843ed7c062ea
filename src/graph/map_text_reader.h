// The reader of one code map's text: the room a read writes into, kept from
// one read to the next, and the pass that reads and validates the text into
// GraphView's lists. The code map's own (graph_file_internal.h is what its
// other files use); the kept room and the sharing of reads are MapReads'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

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
    simdjson::ondemand::parser parser;
    simdjson::padded_string padded;             // a copy of a text given without padding
    std::unique_ptr<std::uint8_t[]> unescaped;  // made when a read first needs it
    std::size_t unescaped_size = 0;
    GraphView lists;                 // empty, with their room
    IdTable ids;                     // the node ids of the last read, into its text
    std::deque<std::string> copies;  // texts of the strict reader; never moved once made
};

// The validated map of `bytes`, or the first rule it breaks (see
// validate_graph_json). `bytes` is followed by at least
// simdjson::SIMDJSON_PADDING readable bytes when `padded`, so the fast
// reader need not copy them first. The view's texts point into `bytes` or
// into the room; `parsed_fast` tells whether simdjson read the text.
Result<GraphView> read_map_text(std::string_view bytes, bool padded, ReaderRoom& room, EdgeEnds ends,
                                bool* parsed_fast = nullptr);

// Each edge's ends of `view` as node positions (GraphView::ends), looked up
// in the ids of the read that made it into `room`: by up to four threads
// for a large map, each its own share of the edges (the look-ups are cache
// misses in a table of megabytes, and one thread waits on each in turn).
void resolve_ends(const ReaderRoom& room, GraphView& view);

// The lists of a view the reader made handed back, emptied, their room kept.
void give_back(ReaderRoom& room, GraphView&& view);

}  // namespace savrun::graph
