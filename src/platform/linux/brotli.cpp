#include "platform/brotli.h"

#include <cstdint>

#include <brotli/decode.h>

namespace savrun::platform {

std::optional<std::string> brotli_decode(std::string_view data, std::size_t length) {
    std::string out(length, '\0');
    std::size_t decoded = length;
    // An empty file is stored as a stream that decodes to nothing.
    std::uint8_t scratch = 0;
    auto* target = length ? reinterpret_cast<std::uint8_t*>(out.data()) : &scratch;
    auto result = BrotliDecoderDecompress(data.size(), reinterpret_cast<const std::uint8_t*>(data.data()), &decoded,
                                          target);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != length) return std::nullopt;
    return out;
}

}  // namespace savrun::platform
