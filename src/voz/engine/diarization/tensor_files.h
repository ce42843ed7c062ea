// Readers of the two tensor formats the speaker-separation models ship in:
// safetensors (a JSON table, then raw little-endian tensors) and NumPy's
// .npy. Model files come from outside, so both readers check the whole
// header (size, kinds, shapes, byte ranges) before copying any tensor, and
// never run or unpickle anything. Failures are plain texts naming the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace savrun::voz::diarization {

// A dense tensor, values converted to float, row-major.
struct Tensor {
    std::vector<std::int64_t> shape;
    std::vector<float> values;

    std::size_t count() const { return values.size(); }
};

using TensorTable = std::map<std::string, Tensor, std::less<>>;

// A safetensors header longer than this is refused.
inline constexpr std::size_t kMaxSafetensorsHeader = 1024 * 1024;

// The tensors of a safetensors file whose bytes are `bytes`. Known kinds:
// F32, F64, F16 and BF16. The byte ranges must be in order, touch one
// another and end exactly at the end of the file.
Result<TensorTable> parse_safetensors(std::string_view bytes, std::string_view file_name);

// A .npy array of little-endian f4 or f8 values in C order, as doubles.
struct NpyArray {
    std::vector<std::int64_t> shape;
    std::vector<double> values;
};
Result<NpyArray> parse_npy(std::string_view bytes, std::string_view file_name);

}  // namespace savrun::voz::diarization
