// Small writers of the archive formats builds come in, for tests that need
// archives no packer would make: a zip with chosen directory fields (entry
// counts, attributes, flags, CRCs, sizes, comments) and a tar.gz with chosen
// names, types and link targets. Deflate data is written as stored blocks,
// which every inflater reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/zlib.h"

namespace savrun::testing {

// Appends the low 16 bits of `value`, low byte first, as zip, gzip and deflate want: 0x1234
// becomes 34 12. Higher bits are dropped, so a count of 65,536 is written as 0.
inline void put16(std::string& out, std::uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
inline void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Raw deflate of `data` in stored blocks.
inline std::string deflate_stored(const std::string& data) {
    // A stored block is a byte holding the last-block flag, the length, its one's complement and
    // the raw bytes. Five bytes of data give 01, 05 00, FA FF and then the data.
    std::string out;
    std::size_t at = 0;
    // The body runs once even for empty input, because a deflate stream needs a last block: the
    // result is then 01 00 00 FF FF.
    do {
        // The length field has 16 bits, so longer data is split: 70,000 bytes become blocks of
        // 65,535 and 4,465, and only the second carries the last-block flag.
        const std::size_t length = std::min<std::size_t>(data.size() - at, 65'535);
        const bool last = at + length == data.size();
        out.push_back(last ? 1 : 0);
        put16(out, static_cast<std::uint32_t>(length));
        put16(out, static_cast<std::uint32_t>(~length & 0xFFFF));
        out.append(data, at, length);
        at += length;
    } while (at < data.size());
    return out;
}

// Wraps the stored deflate data in a gzip header and a trailer with the CRC and length of the
// uncompressed bytes.
inline std::string gzip_stored(const std::string& data) {
    // The explicit length 10 is needed because the header contains zero bytes, at which a plain C
    // string would end.
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    out += deflate_stored(data);
    put32(out, savrun::platform::crc32_update(0, data));
    put32(out, static_cast<std::uint32_t>(data.size()));
    return out;
}

// One zip entry. The optional fields replace what make_zip would work out, so that a header can
// disagree with the bytes that follow it.
struct ZipItem {
    std::string name;
    std::string data{};
    std::uint16_t method = 0;  // 0 stored, 8 deflate (stored blocks), others written stored
    // Written as given into both headers; setting a bit does not change how the data or the name
    // is stored.
    std::uint16_t flags = 0;
    std::uint32_t external_attributes = 0;
    std::optional<std::uint32_t> crc = std::nullopt;            // instead of the data's
    std::optional<std::uint32_t> declared_size = std::nullopt;  // instead of the data's length
    // Goes into the central directory only; the local header stays where it is.
    std::optional<std::uint32_t> declared_offset = std::nullopt;  // instead of the local header's place
};

struct ZipLayout {
    std::string comment{};
    std::optional<std::uint32_t> total_entries = std::nullopt;  // instead of the real count
};

// Builds the archive in one pass: each item's local header and data go to `out` while its
// directory record collects in `directory`, which is appended afterwards with the end record. No
// items gives an archive of the end record alone.
inline std::string make_zip(const std::vector<ZipItem>& items, const ZipLayout& layout = {}) {
    std::string out, directory;
    for (const auto& item : items) {
        const std::string packed = item.method == 8 ? deflate_stored(item.data) : item.data;
        // The CRC covers the unpacked data, as zip requires, so it is the same for methods 0 and
        // 8.
        const std::uint32_t crc = item.crc.value_or(savrun::platform::crc32_update(0, item.data));
        const std::uint32_t size = item.declared_size.value_or(static_cast<std::uint32_t>(item.data.size()));
        // Taken before the local header is written, since the directory record must point at that
        // header's first byte.
        const auto offset = static_cast<std::uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, item.flags);
        put16(out, item.method);
        // Covers the 16-bit time and the 16-bit date together; fixed zeros keep the output the
        // same from run to run.
        put32(out, 0);
        put32(out, crc);
        // The packed size is the real one even when `declared_size` is set, so only the unpacked
        // size can be made false.
        put32(out, static_cast<std::uint32_t>(packed.size()));
        put32(out, size);
        put16(out, static_cast<std::uint32_t>(item.name.size()));
        put16(out, 0);
        out += item.name;
        out += packed;

        put32(directory, 0x02014b50);
        // The high byte 3 marks the entry as made on Unix, which lets readers take the upper 16
        // bits of `external_attributes` as the file mode. A symbolic link is 0120777 << 16.
        put16(directory, 0x031E);
        put16(directory, 20);
        put16(directory, item.flags);
        put16(directory, item.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(packed.size()));
        put32(directory, size);
        put16(directory, static_cast<std::uint32_t>(item.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, item.external_attributes);
        put32(directory, item.declared_offset.value_or(offset));
        directory += item.name;
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    // Written twice below, as the entries on this disk and in the whole archive. Each field keeps
    // 16 bits, while the directory's size and offset stay the real ones.
    const std::uint32_t total = layout.total_entries.value_or(static_cast<std::uint32_t>(items.size()));
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, total);
    put16(out, total);
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, static_cast<std::uint32_t>(layout.comment.size()));
    out += layout.comment;
    return out;
}

struct TarItem {
    std::string name;
    std::string data{};
    // The ustar type flag: '0' is a regular file, '2' a symbolic link, '5' a directory.
    char type = '0';
    std::string link_target{};
    unsigned mode = 0644;
    // The size the header claims, when not the data's.
    std::optional<std::uint64_t> declared_size{};
};

// Octal digits padded with zeros to `width` - 1 characters, leaving the field's last byte to the
// caller: 0644 with width 8 gives "0000644". The value must fit in that many digits.
inline std::string tar_octal(std::uint64_t value, std::size_t width) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + (value & 7)));
        value >>= 3;
    } while (value);
    return std::string(width - 1 - digits.size(), '0') + digits;
}

// A ustar archive (names up to 100 bytes), gzip'd.
inline std::string make_tar_gz(const std::vector<TarItem>& items) {
    std::string tar;
    for (const auto& item : items) {
        std::string header(512, '\0');
        // Each replace swaps a range for text of equal length, so the header stays 512 bytes and
        // later offsets hold. The untouched zero bytes end the fields.
        header.replace(0, item.name.size(), item.name);
        header.replace(100, 7, tar_octal(item.mode, 8));
        header.replace(108, 7, tar_octal(0, 8));
        header.replace(116, 7, tar_octal(0, 8));
        // Only the header takes the declared size; the data and its padding below follow the real
        // length.
        header.replace(124, 11, tar_octal(item.declared_size.value_or(item.data.size()), 12));
        header.replace(136, 11, tar_octal(0, 12));
        // The checksum is defined over the header with its own field filled with spaces, so they
        // must be in place before summing.
        header.replace(148, 8, "        ");
        header[156] = item.type;
        header.replace(157, item.link_target.size(), item.link_target);
        header.replace(257, 6, std::string("ustar\0", 6));
        header.replace(263, 2, "00");
        unsigned sum = 0;
        for (unsigned char c : header) sum += c;
        // Six digits and a zero byte replace seven of the eight spaces; the last space stays, as
        // the format has it. The largest possible sum, 512 * 255, still fits in six octal digits.
        header.replace(148, 7, tar_octal(sum, 7) + std::string(1, '\0'));
        tar += header;
        tar += item.data;
        // Fills the data up to a 512-byte block: 100 bytes get 412 zeros, while 512 bytes or none
        // get nothing, thanks to the outer remainder.
        tar.append((512 - item.data.size() % 512) % 512, '\0');
    }
    // Two zero blocks mark the end of a tar archive.
    tar.append(1024, '\0');
    return gzip_stored(tar);
}

}  // namespace savrun::testing
