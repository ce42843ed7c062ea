#include "core/zip_reader.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/utf8.h"
#include "platform/pinned_fs.h"
#include "platform/zlib.h"

namespace savrun::core {

namespace {

using base::AppError;

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kEntryHeader = 46;
constexpr std::size_t kLocalHeader = 30;
constexpr std::size_t kCopyBlock = 262'144;
constexpr std::size_t kInflateInput = 32'768;

std::uint32_t le32_at(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

std::uint16_t le16_at(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

AppError io_failure(const std::error_code& error) { return AppError::plain(base::io_error_text(error)); }

// Exactly `count` bytes at `offset`; a short read fails.
Result<std::string> read_exactly(const platform::UniqueFd& file, std::uint64_t offset, std::size_t count) {
    auto bytes = TRY(platform::read_at(file, offset, count), io_failure);
    if (bytes.size() != count)
        return std::unexpected(io_failure(std::make_error_code(std::errc::io_error)));
    return std::move(bytes);
}

// The entry's data as it comes out of the archive: stored bytes as they are,
// deflated ones inflated; never more than the compressed size is read.
class EntryData {
public:
    EntryData(const platform::UniqueFd& file, std::uint64_t offset, std::uint64_t length)
        : file_(file), offset_(offset), left_(length) {}

    Result<void> start(const ZipEntry& entry) {
        if (entry.method == 0) return {};
        if (entry.method != 8)
            return std::unexpected(AppError::plain(
                fmt::format("{}: método de compresión {} no soportado", entry.name, entry.method)));
        auto inflater = TRY(platform::make_inflater(platform::InflateFormat::raw_deflate), [&](auto&& e) { return AppError::plain(entry.name + ": " + e); });
        inflater_ = std::move(inflater);
        return {};
    }

    // Up to `room.size()` bytes; 0 at the end of the data.
    std::expected<std::size_t, std::string> read(std::span<char> room) {
        if (!inflater_) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, room.size()));
            if (want == 0) return 0;
            auto bytes = TRY(take(want));
            std::copy(bytes.begin(), bytes.end(), room.begin());
            return bytes.size();
        }
        while (true) {
            if (ended_) return 0;
            if (input_.empty() && left_ > 0) {
                auto bytes = TRY(take(static_cast<std::size_t>(std::min<std::uint64_t>(left_, kInflateInput))));
                input_ = std::move(bytes);
            }
            auto step = TRY(inflater_->step(input_, room));
            input_.erase(0, step.consumed);
            ended_ = step.ended;
            if (step.produced > 0) return step.produced;
            if (ended_) return 0;
            // No output, no end and nothing left to feed: the data stops short.
            if (input_.empty() && left_ == 0) return std::unexpected(std::string("Datos comprimidos incompletos"));
            if (step.consumed == 0 && !input_.empty()) return std::unexpected(std::string("Datos comprimidos dañados"));
        }
    }

private:
    std::expected<std::string, std::string> take(std::size_t count) {
        auto bytes = TRY(platform::read_at(file_, offset_, count), [](auto&& e) { return base::io_error_text(e); });
        if (bytes.size() != count) return std::unexpected(std::string("El archivo termina antes de tiempo"));
        offset_ += count;
        left_ -= count;
        return std::move(bytes);
    }

    const platform::UniqueFd& file_;
    std::uint64_t offset_;
    std::uint64_t left_;
    std::unique_ptr<platform::Inflater> inflater_;
    std::string input_;
    bool ended_ = false;
};

}  // namespace

Result<std::vector<ZipEntry>> read_zip_directory(const platform::UniqueFd& file) {
    auto info = TRY(platform::node_info(file), io_failure);
    const std::uint64_t length = info.size;
    const auto window = static_cast<std::size_t>(std::min(length, kZipTailWindow));
    auto tail = TRY(read_exactly(file, length - window, window));

    const AppError no_end = AppError::plain("El archivo no es un zip válido (sin directorio final)");
    if (window < kEndRecord) return std::unexpected(no_end);
    std::optional<std::size_t> end;
    for (std::size_t at = window - kEndRecord + 1; at-- > 0;) {
        if (le32_at(tail, at) == kEndSignature) {
            end = at;
            break;
        }
    }
    if (!end) return std::unexpected(no_end);

    const std::size_t total = le16_at(tail, *end + 10);
    const std::uint32_t directory_size = le32_at(tail, *end + 12);
    const std::uint32_t directory_offset = le32_at(tail, *end + 16);
    if (total == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF)
        return std::unexpected(AppError::plain("Zip64 no está soportado"));
    if (total > kZipMaxEntries || std::uint64_t{directory_offset} + directory_size > length)
        return std::unexpected(AppError::plain("El directorio del zip es inválido"));

    auto directory = TRY(read_exactly(file, directory_offset, directory_size));
    const AppError damaged = AppError::plain("El directorio del zip está dañado");
    std::vector<ZipEntry> entries;
    entries.reserve(total);
    std::size_t at = 0;
    for (std::size_t i = 0; i < total; ++i) {
        if (directory.size() - at < kEntryHeader || le32_at(directory, at) != kEntrySignature)
            return std::unexpected(damaged);
        const std::size_t name_length = le16_at(directory, at + 28);
        const std::size_t next = at + kEntryHeader + name_length + le16_at(directory, at + 30) +
                                 le16_at(directory, at + 32);
        if (next > directory.size()) return std::unexpected(damaged);
        ZipEntry entry;
        entry.flags = le16_at(directory, at + 8);
        entry.method = le16_at(directory, at + 10);
        entry.crc32 = le32_at(directory, at + 16);
        const std::uint32_t compressed = le32_at(directory, at + 20);
        const std::uint32_t size = le32_at(directory, at + 24);
        entry.external_attributes = le32_at(directory, at + 38);
        const std::uint32_t offset = le32_at(directory, at + 42);
        if (compressed == 0xFFFFFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF)
            return std::unexpected(AppError::plain("Zip64 no está soportado"));
        entry.compressed_size = compressed;
        entry.size = size;
        entry.offset = offset;
        entry.name = base::utf8_lossy(std::string_view(directory).substr(at + kEntryHeader, name_length));
        entries.push_back(std::move(entry));
        at = next;
    }
    return entries;
}

Result<std::uint64_t> zip_entry_data_offset(const platform::UniqueFd& file, const ZipEntry& entry) {
    auto header = TRY(platform::read_at(file, entry.offset, kLocalHeader), io_failure);
    if (header.size() != kLocalHeader || le32_at(header, 0) != kLocalSignature)
        return std::unexpected(AppError::plain("La entrada de " + entry.name + " está dañada"));
    return entry.offset + kLocalHeader + le16_at(header, 26) + le16_at(header, 28);
}

Result<void> copy_zip_entry(const platform::UniqueFd& file, const ZipEntry& entry, std::uint64_t data_offset,
                            const platform::UniqueFd& out) {
    EntryData data(file, data_offset, entry.compressed_size);
    TRY(data.start(entry));
    std::vector<char> block(kCopyBlock);
    std::uint64_t total = 0;
    std::uint32_t crc = 0;
    while (true) {
        auto got = TRY(data.read(block), [&](auto&& e) { return AppError::plain(entry.name + ": " + e); });
        if (got == 0) break;
        total += got;
        if (total > entry.size) return std::unexpected(AppError::plain(entry.name + " es más grande de lo esperado"));
        const std::string_view bytes(block.data(), got);
        crc = platform::crc32_update(crc, bytes);
        TRY(platform::write_all(out, bytes), io_failure);
    }
    TRY(platform::flush_to_disk(out), io_failure);
    if (total != entry.size) return std::unexpected(AppError::plain(entry.name + " quedó incompleto"));
    if (crc != entry.crc32) return std::unexpected(AppError::plain(entry.name + " no coincide con su CRC"));
    return {};
}

}  // namespace savrun::core
