#include "platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

namespace savrun::platform {

void keep_large_blocks_apart(std::size_t bytes) {
    (void)::mallopt(M_MMAP_THRESHOLD, bytes > INT_MAX ? INT_MAX : static_cast<int>(bytes));
}

void release_free_memory() { (void)::malloc_trim(0); }

void map_pages_now(void* start, std::size_t bytes) {
    if (!start || !bytes) return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(start) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(start) + bytes;
    // Linux 5.14 and later; an older one answers EINVAL, and a range that
    // runs past the mapping ENOMEM: the writes map the pages then.
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

void advise_huge_pages(void* start, std::size_t bytes) {
    constexpr std::uintptr_t kHuge = 2 * 1024 * 1024;  // x86-64's and arm64's (with 4 KiB pages) PMD size
    const auto first = (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(kHuge - 1);
    if (!start || end <= first) return;
    (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace savrun::platform
