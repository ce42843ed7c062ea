// The plain zip layout of downloaded builds: one end record near the end of
// the file, a central directory without Zip64, entries stored or deflated.
// Anything else is refused with a short message. Failures are plain errors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/unique_fd.h"

namespace savrun::core {

struct ZipEntry {
    std::string name;  // UTF-8, invalid sequences replaced by U+FFFD
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;    // uncompressed
    std::uint64_t offset = 0;  // of the entry's local header
    std::uint32_t crc32 = 0;
    std::uint32_t external_attributes = 0;  // a Unix mode in the upper half
    std::uint16_t method = 0;               // 0 stored, 8 deflate
    std::uint16_t flags = 0;                // bit 0: encrypted
};

inline constexpr std::uint64_t kZipTailWindow = 65'536 + 2'048;
inline constexpr std::size_t kZipMaxEntries = 10'000;

// The central directory, in its order; reads only the tail and the directory.
Result<std::vector<ZipEntry>> read_zip_directory(const platform::UniqueFd& file);

// Where the entry's data starts, past its local header ("La entrada de
// <name> está dañada" without the header's signature).
Result<std::uint64_t> zip_entry_data_offset(const platform::UniqueFd& file, const ZipEntry& entry);

// Copies the entry's data (stored or inflated, never more than its
// compressed size read) into `out`, checking it against the declared size
// and CRC-32 as it goes, then flushes `out` to disk. Nothing past the
// declared size is ever written.
Result<void> copy_zip_entry(const platform::UniqueFd& file, const ZipEntry& entry, std::uint64_t data_offset,
                            const platform::UniqueFd& out);

}  // namespace savrun::core
