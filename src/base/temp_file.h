// An unnamed temporary file (the C library's tmpfile: under /tmp, mode
// 0600, gone once closed) written through a large buffer of its own, for
// text that waits on disk until it is read back.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>

namespace savrun::base {

struct CloseTempFile {
    // The file's buffer: freed only after the file was closed (and flushed
    // into it), also when the holder is replaced or moved.
    std::unique_ptr<char[]> buffer;
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TempFile = std::unique_ptr<std::FILE, CloseTempFile>;

// A new file in `file`'s place, writing through a buffer of `buffer_bytes`
// (the C library sizes its own by the disk's block whatever size it is asked
// for). `file` is empty when none could be made.
void open_temp_file(TempFile& file, std::size_t buffer_bytes);

}  // namespace savrun::base
