// The one log the application keeps: single lines on standard error, for the
// few start-up, shutdown and background problems nobody else would see.
#pragma once

#include <cstdio>
#include <string_view>

namespace savrun::core {

inline void write_stderr_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace savrun::core
