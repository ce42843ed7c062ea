// The process's heap: large blocks go back to the system when freed, and
// what a finished piece of work freed can be handed back at once.
#pragma once

#include <cstddef>

namespace savrun::platform {

// Blocks of `bytes` and more are mapped on their own and unmapped as soon
// as they are freed, whatever was freed before (the C library otherwise
// raises that size after each such free, up to 32 MiB, and keeps the
// blocks under it once freed).
void keep_large_blocks_apart(std::size_t bytes = 256 * 1024);

// Hands the free memory of every heap of the process back to the system.
void release_free_memory();

// Has the system back the pages of [start, start + bytes) now, the way a
// first write to each would, without changing any byte: another thread may
// write there meanwhile. Pages outside the mapping, or a system without the
// request, leave it to the writes.
void map_pages_now(void* start, std::size_t bytes);

// Asks the system to back the huge-page-aligned stretches of [start,
// start + bytes) with huge pages when they are first touched (Linux's
// transparent huge pages, in their "always" or "madvise" mode): a large
// buffer then costs a few page faults instead of one per 4 KiB, and the
// random reads of a table of megabytes miss the address cache less. For
// memory not yet written (a fresh reservation); a system without the
// request leaves the pages as they are.
void advise_huge_pages(void* start, std::size_t bytes);

}  // namespace savrun::platform
