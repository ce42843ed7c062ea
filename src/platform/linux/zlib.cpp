#include "platform/zlib.h"

#include <limits>

#include <zlib.h>

#include "base/error.h"

namespace savrun::platform {

std::uint32_t crc32_update(std::uint32_t crc, std::string_view bytes) {
    uLong value = crc;
    while (!bytes.empty()) {
        const auto n = static_cast<uInt>(std::min<std::size_t>(bytes.size(), std::numeric_limits<uInt>::max()));
        value = ::crc32(value, reinterpret_cast<const Bytef*>(bytes.data()), n);
        bytes.remove_prefix(n);
    }
    return static_cast<std::uint32_t>(value);
}

namespace {

class ZlibInflater final : public Inflater {
public:
    ~ZlibInflater() override {
        if (ready_) inflateEnd(&stream_);
    }

    std::expected<void, std::string> start(InflateFormat format) {
        // Negative window bits: raw deflate without header; 16 + bits: gzip only.
        const int bits = format == InflateFormat::raw_deflate ? -MAX_WBITS : 16 + MAX_WBITS;
        if (inflateInit2(&stream_, bits) != Z_OK) return std::unexpected(std::string("No se pudo preparar zlib"));
        ready_ = true;
        return {};
    }

    std::expected<InflateStep, std::string> step(std::string_view input, std::span<char> output) override {
        if (ended_) return InflateStep{0, 0, true};
        const auto in_size = static_cast<uInt>(std::min<std::size_t>(input.size(), std::numeric_limits<uInt>::max()));
        const auto out_size = static_cast<uInt>(std::min<std::size_t>(output.size(), std::numeric_limits<uInt>::max()));
        stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        stream_.avail_in = in_size;
        stream_.next_out = reinterpret_cast<Bytef*>(output.data());
        stream_.avail_out = out_size;
        const int code = inflate(&stream_, Z_NO_FLUSH);
        InflateStep done{in_size - stream_.avail_in, out_size - stream_.avail_out, code == Z_STREAM_END};
        if (code == Z_STREAM_END) {
            ended_ = true;
            return done;
        }
        // No progress possible (more input needed) is the caller's to judge.
        if (code == Z_OK || code == Z_BUF_ERROR) return done;
        std::string text = stream_.msg ? stream_.msg : zError(code);
        return std::unexpected("Datos comprimidos dañados: " + text);
    }

private:
    z_stream stream_{};
    bool ready_ = false;
    bool ended_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Inflater>, std::string> make_inflater(InflateFormat format) {
    auto inflater = std::make_unique<ZlibInflater>();
    TRY(inflater->start(format));
    return inflater;
}

}  // namespace savrun::platform
