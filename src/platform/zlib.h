// Deflate decoding and CRC-32 over the platform's zlib: raw deflate (zip
// entries) and gzip streams (tar.gz builds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace savrun::platform {

// The CRC-32 zip and gzip use; start with 0 and feed the bytes in order.
std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes);

enum class InflateFormat { raw_deflate, gzip };

struct InflateStep {
    std::size_t consumed = 0;  // input bytes used
    std::size_t produced = 0;  // output bytes written
    bool ended = false;        // the stream's end was reached
};

// One stream; the text of a failure is zlib's description of the damage.
class Inflater {
public:
    virtual ~Inflater() = default;
    // Decodes as much of `input` as fits into `output`.
    virtual std::expected<InflateStep, std::string> step(std::string_view input, std::span<char> output) = 0;
};

std::expected<std::unique_ptr<Inflater>, std::string> make_inflater(InflateFormat format);

}  // namespace savrun::platform
