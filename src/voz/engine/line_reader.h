// Lines of a pipe, read through an 8 KiB buffer with a bound on each line:
// the voice engine's orders, and its events and standard error on the
// application's side.
#pragma once

#include <cstddef>
#include <string>

#include "platform/unique_fd.h"

namespace savrun::voz {

struct PipeLine {
    enum class Kind {
        line,  // a whole line, without "\n" and one "\r" before it
        cut,   // a line longer than the bound: its first bytes, the rest skipped
        end,   // the end of the stream, a read failure or a line not UTF-8
    };
    Kind kind = Kind::end;
    std::string text;
};

class LineReader {
public:
    LineReader(platform::UniqueFd fd, std::size_t max_line) : fd_(std::move(fd)), max_line_(max_line) {}

    // The next line. A last line without "\n" still comes whole before the
    // end. After the end, every call answers the end again.
    PipeLine next();
    // Lets the pipe go.
    void close() { fd_.reset(); }

private:
    bool fill();

    platform::UniqueFd fd_;
    std::size_t max_line_;
    std::string buffered_;
    bool input_ended_ = false;
    bool ended_ = false;
};

}  // namespace savrun::voz
