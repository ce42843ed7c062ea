// What the voice benches share: a file's bytes and the samples of a 16-bit
// mono WAV file as floats, found by its "data" chunk.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace savrun::bench {

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<float> wav(const std::filesystem::path& path) {
    const auto bytes = slurp(path);
    std::vector<float> out;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            for (std::size_t i = at + 8; i + 2 <= bytes.size() && i < at + 8 + size; i += 2) {
                std::int16_t v = 0;
                std::memcpy(&v, bytes.data() + i, 2);
                out.push_back(static_cast<float>(v) / 32768.0f);
            }
            break;
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

}  // namespace savrun::bench
