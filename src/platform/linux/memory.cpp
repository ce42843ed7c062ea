#include "platform/memory.h"

#include <malloc.h>

#include <climits>

namespace savrun::platform {

void keep_large_blocks_apart(std::size_t bytes) {
    (void)::mallopt(M_MMAP_THRESHOLD, bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes));
}

void release_free_memory() { (void)::malloc_trim(0); }

}  // namespace savrun::platform
