// A ustar reader over a gzip stream, for tar.gz builds: headers with their
// GNU long names and pax paths, the entries' data read piece by piece.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "platform/unique_fd.h"
#include "platform/zlib.h"

namespace savrun::core {

struct TarEntry {
    std::string path;       // raw bytes as the archive gives them
    std::string link_target;
    char type = '0';        // the header's type flag ('\0' read as '0')
    std::uint64_t size = 0;
    unsigned mode = 0;      // permission bits
};

class TarReader {
public:
    explicit TarReader(platform::UniqueFd file);
    ~TarReader();
    TarReader(const TarReader&) = delete;
    TarReader& operator=(const TarReader&) = delete;

    // The next entry, none at the archive's end. Whatever is left of the
    // previous entry's data is skipped first. Failures are plain errors.
    Result<std::optional<TarEntry>> next();
    // Up to room.size() bytes of the current entry's data; 0 at its end.
    Result<std::size_t> read(std::span<char> room);

private:
    Result<std::size_t> pull(std::span<char> room);
    Result<void> read_exact(std::span<char> room);
    Result<void> skip(std::uint64_t count);
    Result<std::string> read_meta(std::uint64_t size);

    platform::UniqueFd file_;
    std::uint64_t file_offset_ = 0;
    std::unique_ptr<platform::Inflater> inflater_;
    std::string input_;
    bool gzip_ended_ = false;
    std::uint64_t data_left_ = 0;
    std::uint64_t padding_ = 0;
};

}  // namespace savrun::core
