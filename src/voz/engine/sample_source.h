// 16 kHz mono audio read a piece at a time, for code that must not need
// the whole of it as one float array (a recording held as 16 bits).
#pragma once

#include <cstddef>
#include <functional>
#include <span>

namespace savrun::voz {

struct SampleSource {
    std::size_t size = 0;
    // Fills `out` with the samples from `first` on; the caller keeps
    // `first + out.size()` within `size`. Called from several threads at
    // once.
    std::function<void(std::size_t first, std::span<float> out)> read;
};

}  // namespace savrun::voz
