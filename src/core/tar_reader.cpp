#include "core/tar_reader.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/pinned_fs.h"

namespace savrun::core {

namespace {

using base::AppError;

constexpr std::size_t kBlock = 512;
constexpr std::size_t kFileInput = 65'536;
// Long names and pax records are small; anything bigger is not a build.
constexpr std::uint64_t kMetaLimit = 65'536;

AppError damaged() { return AppError::plain("El archivo tar está dañado"); }

std::string field_text(const char* field, std::size_t width) {
    return std::string(field, strnlen(field, width));
}

std::optional<std::uint64_t> field_number(const char* field, std::size_t width) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(field);
    if (bytes[0] & 0x80) {
        // Base-256 for values too large for octal.
        std::uint64_t value = bytes[0] & 0x3F;
        for (std::size_t i = 1; i < width; ++i) {
            if (value >> 56) return std::nullopt;
            value = value << 8 | bytes[i];
        }
        return value;
    }
    std::uint64_t value = 0;
    std::size_t i = 0;
    while (i < width && (field[i] == ' ' || field[i] == '\0')) ++i;
    bool any = false;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (value >> 60) return std::nullopt;
        value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
        any = true;
    }
    for (; i < width; ++i)
        if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
    return any ? value : 0;
}

bool checksum_holds(const std::array<char, kBlock>& block) {
    auto stored = field_number(block.data() + 148, 8);
    if (!stored) return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
    return sum == *stored;
}

// The "path" and "linkpath" records of a pax header ("<len> key=value\n").
void read_pax(std::string_view records, std::optional<std::string>& path, std::optional<std::string>& link) {
    while (!records.empty()) {
        const auto blank = records.find(' ');
        if (blank == std::string_view::npos) return;
        std::size_t length = 0;
        for (char c : records.substr(0, blank)) {
            if (c < '0' || c > '9') return;
            length = length * 10 + static_cast<std::size_t>(c - '0');
        }
        if (length <= blank + 1 || length > records.size()) return;
        auto record = records.substr(blank + 1, length - blank - 2);
        if (const auto equals = record.find('='); equals != std::string_view::npos) {
            const auto key = record.substr(0, equals);
            if (key == "path") path = std::string(record.substr(equals + 1));
            if (key == "linkpath") link = std::string(record.substr(equals + 1));
        }
        records.remove_prefix(length);
    }
}

}  // namespace

TarReader::TarReader(platform::UniqueFd file) : file_(std::move(file)) {}
TarReader::~TarReader() = default;

Result<std::size_t> TarReader::pull(std::span<char> room) {
    if (!inflater_) {
        auto made = TRY(platform::make_inflater(platform::InflateFormat::gzip), AppError::plain);
        inflater_ = std::move(made);
    }
    while (!gzip_ended_) {
        bool at_file_end = false;
        if (input_.empty()) {
            auto bytes = TRY(platform::read_at(file_, file_offset_, kFileInput), [&](auto&& e) { return AppError::plain(base::io_error_text(e)); });
            file_offset_ += bytes.size();
            at_file_end = bytes.empty();
            input_ = std::move(bytes);
        }
        auto step = TRY(inflater_->step(input_, room), AppError::plain);
        input_.erase(0, step.consumed);
        gzip_ended_ = step.ended;
        if (step.produced > 0) return step.produced;
        if (at_file_end && !gzip_ended_) return std::unexpected(AppError::plain("El archivo gzip está incompleto"));
    }
    return 0;
}

Result<void> TarReader::read_exact(std::span<char> room) {
    std::size_t done = 0;
    while (done < room.size()) {
        const auto got = TRY(pull(room.subspan(done)));
        if (got == 0) return std::unexpected(damaged());
        done += got;
    }
    return {};
}

Result<void> TarReader::skip(std::uint64_t count) {
    std::array<char, 16'384> sink;
    while (count > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, sink.size()));
        TRY(read_exact(std::span<char>(sink.data(), want)));
        count -= want;
    }
    return {};
}

Result<std::string> TarReader::read_meta(std::uint64_t size) {
    if (size > kMetaLimit) return std::unexpected(damaged());
    std::string bytes(static_cast<std::size_t>(size), '\0');
    TRY(read_exact(bytes));
    TRY(skip((kBlock - size % kBlock) % kBlock));
    return bytes;
}

Result<std::optional<TarEntry>> TarReader::next() {
    TRY(skip(data_left_ + padding_));
    data_left_ = padding_ = 0;
    std::optional<std::string> long_path, long_link;
    while (true) {
        std::array<char, kBlock> block{};
        const auto got = TRY(pull(block));
        if (got == 0) return std::optional<TarEntry>();  // end of the stream without end blocks
        if (got < kBlock) TRY(read_exact(std::span<char>(block.data() + got, kBlock - got)));
        if (std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; }))
            return std::optional<TarEntry>();
        if (!checksum_holds(block)) return std::unexpected(damaged());
        auto size = field_number(block.data() + 124, 12);
        if (!size) return std::unexpected(damaged());
        const char type = block[156] == '\0' ? '0' : block[156];
        if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
            auto meta = TRY(read_meta(*size));
            if (type == 'L') long_path = std::string(meta.c_str());
            if (type == 'K') long_link = std::string(meta.c_str());
            if (type == 'x') read_pax(meta, long_path, long_link);
            continue;
        }
        TarEntry entry;
        entry.type = type;
        entry.size = *size;
        entry.mode = static_cast<unsigned>(field_number(block.data() + 100, 8).value_or(0) & 07777);
        entry.path = field_text(block.data(), 100);
        if (std::memcmp(block.data() + 257, "ustar", 5) == 0) {
            const auto prefix = field_text(block.data() + 345, 155);
            if (!prefix.empty()) entry.path = prefix + "/" + entry.path;
        }
        if (long_path) entry.path = *long_path;
        entry.link_target = long_link ? *long_link : field_text(block.data() + 157, 100);
        // Links and folders carry no data whatever their size field says.
        data_left_ = (type == '1' || type == '2' || type == '5') ? 0 : entry.size;
        padding_ = (kBlock - data_left_ % kBlock) % kBlock;
        return std::optional<TarEntry>(std::move(entry));
    }
}

Result<std::size_t> TarReader::read(std::span<char> room) {
    if (data_left_ == 0) return 0;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(data_left_, room.size()));
    TRY(read_exact(room.subspan(0, want)));
    data_left_ -= want;
    return want;
}

}  // namespace savrun::core
