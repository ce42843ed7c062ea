// The build zip reader: what it finds of the end record and the central
// directory, and every refusal, on archives written byte by byte.
#include "core/zip_reader.h"

#include <gtest/gtest.h>

#include "platform/pinned_fs.h"
#include "support/archive_writer.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace savrun::core {
namespace {

using savrun::testing::make_zip;
using savrun::testing::TempDir;
using savrun::testing::ZipItem;
using savrun::testing::ZipLayout;

Result<std::vector<ZipEntry>> read_bytes(const std::string& bytes) {
    TempDir dir;
    savrun::testing::write_file(dir / "a.zip", bytes);
    auto folder = platform::open_folder_by_path(dir.path().string());
    auto file = platform::open_for_read_at(*folder, "a.zip");
    if (!file) return std::unexpected(base::AppError::plain("open"));
    return read_zip_directory(*file);
}

std::vector<ZipItem> empty_files(std::size_t count) {
    std::vector<ZipItem> items;
    for (std::size_t i = 0; i < count; ++i) items.push_back({"f" + std::to_string(i), ""});
    return items;
}

TEST(ZipDirectory, ReadsEveryFieldOfAnEntry) {
    ZipItem item{"bin/tool", "datos", 8, 0x0800, 0100755u << 16};
    auto entries = read_bytes(make_zip({{"a.txt", "hola"}, item}));
    ASSERT_TRUE(entries.has_value()) << entries.error().into_string();
    ASSERT_EQ(entries->size(), 2u);
    const auto& tool = (*entries)[1];
    EXPECT_EQ(tool.name, "bin/tool");
    EXPECT_EQ(tool.size, 5u);
    EXPECT_EQ(tool.compressed_size, 5u + 5u);  // one stored deflate block
    EXPECT_EQ(tool.offset, 30u + 5u + 4u);
    EXPECT_EQ(tool.crc32, platform::crc32_update(0, "datos"));
    EXPECT_EQ(tool.external_attributes, 0100755u << 16);
    EXPECT_EQ(tool.method, 8);
    EXPECT_EQ(tool.flags, 0x0800);
}

TEST(ZipDirectory, FindsTheEndRecordOnlyWhereItMayBe) {
    const std::string one = make_zip({{"a", "x"}});
    const std::string longest_comment = make_zip({{"a", "x"}}, ZipLayout{std::string(65'535, 'c'), std::nullopt});
    // An end record inside the comment, nearer the end, declares no entries.
    std::string decoy;
    savrun::testing::put32(decoy, 0x06054b50);
    decoy += std::string(18, '\0');
    const std::string two_records = make_zip({{"a", "x"}}, ZipLayout{"aviso " + decoy, std::nullopt});

    struct Case {
        const char* what;
        std::string bytes;
        std::optional<std::size_t> entries;
        const char* error;
    } cases[] = {
        {"21 bytes", std::string(21, '\0'), std::nullopt, "El archivo no es un zip válido (sin directorio final)"},
        {"no signature", std::string(5000, 'z'), std::nullopt, "El archivo no es un zip válido (sin directorio final)"},
        {"plain", one, 1, ""},
        {"65,535-byte comment", longest_comment, 1, ""},
        {"record exactly at the window's start", longest_comment + std::string(2'027, 'j'), 1, ""},
        {"record pushed out of the window", longest_comment + std::string(2'028, 'j'), std::nullopt,
         "El archivo no es un zip válido (sin directorio final)"},
        {"nearest record wins", two_records, 0, ""},
    };
    for (const auto& c : cases) {
        auto entries = read_bytes(c.bytes);
        if (c.entries) {
            ASSERT_TRUE(entries.has_value()) << c.what << ": " << entries.error().into_string();
            EXPECT_EQ(entries->size(), *c.entries) << c.what;
        } else {
            ASSERT_FALSE(entries.has_value()) << c.what;
            EXPECT_EQ(entries.error(), c.error) << c.what;
        }
    }
}

TEST(ZipDirectory, RefusesWhatItDoesNotRead) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;
    } cases[] = {
        {"10,001 entries", make_zip(empty_files(10'001)), "El directorio del zip es inválido"},
        {"Zip64 count", make_zip({{"a", "x"}}, ZipLayout{"", 0xFFFF}), "Zip64 no está soportado"},
        {"Zip64 size in an entry", make_zip({ZipItem{"a", "x", 0, 0, 0, std::nullopt, 0xFFFFFFFF}}),
         "Zip64 no está soportado"},
        {"three declared, two present", make_zip({{"a", "x"}, {"b", "y"}}, ZipLayout{"", 3}),
         "El directorio del zip está dañado"},
    };
    for (const auto& c : cases) {
        auto entries = read_bytes(c.bytes);
        ASSERT_FALSE(entries.has_value()) << c.what;
        EXPECT_EQ(entries.error(), c.error) << c.what;
    }
    auto most = read_bytes(make_zip(empty_files(10'000)));
    ASSERT_TRUE(most.has_value()) << most.error().into_string();
    EXPECT_EQ(most->size(), 10'000u);
}

TEST(ZipDirectory, ADirectoryReachingPastTheFileIsInvalid) {
    const std::string bytes = make_zip({{"a", "x"}});
    // The end record (no comment) holds the directory's size at 12 and its offset at 16.
    const std::size_t record = bytes.size() - 22;
    const std::uint32_t size = static_cast<std::uint8_t>(bytes[record + 12]) |
                               static_cast<std::uint8_t>(bytes[record + 13]) << 8;
    auto with_offset = [&](std::size_t offset) {
        std::string changed = bytes, field;
        savrun::testing::put32(field, static_cast<std::uint32_t>(offset));
        return changed.replace(record + 16, 4, field);
    };
    // Ending exactly at the file's end passes the bounds (and then finds no entry there).
    auto at_end = read_bytes(with_offset(bytes.size() - size));
    ASSERT_FALSE(at_end.has_value());
    EXPECT_EQ(at_end.error(), "El directorio del zip está dañado");
    auto past = read_bytes(with_offset(bytes.size() - size + 1));
    ASSERT_FALSE(past.has_value());
    EXPECT_EQ(past.error(), "El directorio del zip es inválido");
}

TEST(ZipDirectory, AnInvalidNameComesBackWithReplacementCharacters) {
    auto entries = read_bytes(make_zip({{"a\xff" "b", "x"}}));
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ((*entries)[0].name, "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace savrun::core
