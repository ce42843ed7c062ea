// Unpacking build archives into a staging folder: the names, links, types,
// counts and sizes that are refused, and what a refusal leaves written.
#include "core/build_unpack.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/archive_writer.h"
#include "support/error_text.h"
#include "support/temp_dir.h"
#include "support/temp_home.h"

namespace savrun::core {
namespace {

namespace fs = std::filesystem;
using savrun::testing::make_tar_gz;
using savrun::testing::make_zip;
using savrun::testing::TarItem;
using savrun::testing::TempDir;
using savrun::testing::ZipItem;

class Unpack : public ::testing::Test {
protected:
    Result<void> unpack(const std::string& bytes, ArchiveKind kind, std::string_view exe = "tool") {
        savrun::testing::write_file(download(), bytes);
        return unpack_build(download(), staging(), exe, kind);
    }
    fs::path download() const { return dir / "1.0.archivo.parte"; }
    fs::path staging() const { return dir / "1.0.nuevo"; }
    std::size_t files_written() const {
        std::size_t count = 0;
        for (const auto& entry : fs::recursive_directory_iterator(staging()))
            if (entry.is_regular_file()) ++count;
        return count;
    }
    unsigned mode_of(const fs::path& path) const {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    }

    TempDir dir;
};

constexpr const char* kNoProgram = "[ACP_INSTALL_NO_EXE] El archivo no trae el ejecutable esperado";

TEST(SanitizeEntryPath, KeepsOnlyPlainRelativeNames) {
    using Components = std::vector<std::string>;
    EXPECT_EQ(sanitize_entry_path("././a/b/"), (Components{"a", "b"}));
    EXPECT_EQ(sanitize_entry_path("bin/tool"), (Components{"bin", "tool"}));
    for (std::string_view refused : std::vector<std::string_view>{"", "./", "/a", "../x", "a/../b", "a//b", "a/./b", "c:x", "a\\b",
                                     std::string_view("a\0b", 3)})
        EXPECT_EQ(sanitize_entry_path(refused), std::nullopt) << refused;
}

TEST_F(Unpack, ZipWritesFilesAndFoldersWithSafePermissions) {
    auto done = unpack(make_zip({
                           {"bin/", ""},
                           ZipItem{"bin/tool", "#!/bin/sh\n", 8, 0, 0104777u << 16},
                           ZipItem{"README", "léeme", 0, 0, 0100666u << 16},
                       }),
                       ArchiveKind::Zip, "bin/tool");
    ASSERT_TRUE(done.has_value()) << done.error().into_string();
    EXPECT_EQ(savrun::testing::slurp(staging() / "bin" / "tool"), "#!/bin/sh\n");
    EXPECT_EQ(mode_of(staging() / "bin" / "tool"), 0755u);  // the program; never setuid or world-writable
    EXPECT_EQ(mode_of(staging() / "README"), 0644u);
}

TEST_F(Unpack, ZipRefusals) {
    const std::uint32_t link = 0120777u << 16;
    struct Case {
        const char* what;
        std::vector<ZipItem> items;
        std::string error;
    } cases[] = {
        {"parent", {{"../x", "a"}}, "Nombre no permitido en el zip: ../x"},
        {"drive", {{"c:x", "a"}}, "Nombre no permitido en el zip: c:x"},
        {"backslash", {{"a\\b", "a"}}, "Nombre no permitido en el zip: a\\b"},
        {"absolute", {{"/a", "a"}}, "Nombre no permitido en el zip: /a"},
        {"bare ./", {{"./", ""}}, "Nombre no permitido en el zip: ./"},
        {"case duplicate", {{"A.txt", "a"}, {"a.txt", "b"}}, "a.txt aparece más de una vez en el zip"},
        {"folder and file", {{"d/", ""}, {"./d", "b"}}, "./d aparece más de una vez en el zip"},
        {"link", {ZipItem{"l", "tool", 0, 0, link}}, "l es un enlace simbólico"},
        {"encrypted", {ZipItem{"e", "x", 0, 1}}, "e está cifrado"},
        {"bad crc", {ZipItem{"c", "datos", 8, 0, 0, 1234}}, "c no coincide con su CRC"},
        {"method 12", {ZipItem{"m", "datos", 12}}, "m: método de compresión 12 no soportado"},
        {"short data", {ZipItem{"s", "datos", 0, 0, 0, std::nullopt, 9}}, "s quedó incompleto"},
        {"without the program", {{"bin/", ""}, {"bin/tool", "x"}}, kNoProgram},
    };
    for (const auto& c : cases) {
        fs::remove_all(staging());
        fs::remove(download());
        auto done = unpack(make_zip(c.items), ArchiveKind::Zip);
        ASSERT_FALSE(done.has_value()) << c.what;
        EXPECT_EQ(done.error(), c.error) << c.what;
    }
}

TEST_F(Unpack, ZipEntryCountAndSizeLimits) {
    std::vector<ZipItem> folders;
    for (int i = 0; i < 1'999; ++i) folders.push_back({"d" + std::to_string(i) + "/", ""});
    folders.push_back({"tool", "programa"});
    auto most = unpack(make_zip(folders), ArchiveKind::Zip);
    EXPECT_TRUE(most.has_value()) << most.error().into_string();

    fs::remove_all(staging());
    folders.push_back({"extra/", ""});
    auto too_many = unpack(make_zip(folders), ArchiveKind::Zip);
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error(), "El zip trae demasiadas entradas");
    EXPECT_FALSE(fs::exists(staging())) << "nothing is written";

    // A local header offset that points nowhere shows whether it was read.
    auto sized = [&](std::uint32_t size) {
        fs::remove_all(staging());
        return unpack(make_zip({ZipItem{"big", "x", 0, 0, 0, std::nullopt, size, 0x7FFFFFF0}}), ArchiveKind::Zip);
    };
    auto at_limit = sized(209'715'200);
    ASSERT_FALSE(at_limit.has_value());
    EXPECT_EQ(at_limit.error(), "La entrada de big está dañada");
    auto over = sized(209'715'201);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "big es más grande de lo permitido");
}

TEST_F(Unpack, ZipDataGrowingPastItsSizeStopsBeforeWritingIt) {
    auto done = unpack(make_zip({ZipItem{"bomba", std::string(300'000, 'b'), 8, 0, 0, std::nullopt, 10}}),
                       ArchiveKind::Zip);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), "bomba es más grande de lo esperado");
    EXPECT_LE(fs::file_size(staging() / "bomba"), 10u);
}

TEST_F(Unpack, TarWritesEntriesAndAcceptsLinksThatStayInside) {
    auto done = unpack(make_tar_gz({
                           {"./", "", '5'},
                           {"bin\\tool", "programa", '0', "", 0755},
                           {"lib/", "", '5'},
                           {"lib/datos", "d"},
                           {"lib/atajo", "", '2', "../bin/tool"},
                       }),
                       ArchiveKind::TarGz, "bin/tool");
    ASSERT_TRUE(done.has_value()) << done.error().into_string();
    EXPECT_EQ(savrun::testing::slurp(staging() / "bin" / "tool"), "programa");
    EXPECT_EQ(fs::read_symlink(staging() / "lib" / "atajo"), "../bin/tool");
    EXPECT_EQ(mode_of(staging() / "lib" / "datos"), 0644u);
}

TEST_F(Unpack, TarRefusals) {
    struct Case {
        const char* what;
        std::vector<TarItem> items;
        std::string error;
    } cases[] = {
        {"two levels up", {{"d/l", "", '2', "../../x"}}, "El enlace d/l apunta fuera de la carpeta"},
        {"absolute target", {{"l", "", '2', "/etc/passwd"}}, "El enlace l apunta fuera de la carpeta"},
        {"colon in target", {{"l", "", '2', "c:x"}}, "El enlace l apunta fuera de la carpeta"},
        {"empty target", {{"l", "", '2', ""}}, "El enlace l apunta fuera de la carpeta"},
        {"hard link", {{"h", "", '1', "a"}}, "h: tipo de entrada no permitido"},
        {"fifo", {{"p", "", '6'}}, "p: tipo de entrada no permitido"},
        {"parent name", {{"../x", "a"}}, "Nombre no permitido en el archivo: ../x"},
        // Written without following links: nothing lands behind one.
        {"through a link", {{"d/", "", '5'}, {"l", "", '2', "d"}, {"l/x", "a"}}, "l/x: ruta no permitida"},
        // Followed through the links before it, the target leaves the folder.
        {"through an earlier link", {{"b", "", '2', "."}, {"c", "", '2', "b/../x"}},
         "El enlace c apunta fuera de la carpeta"},
        // A later link that makes an earlier one lead out.
        {"changing an earlier link", {{"c", "", '2', "b/../x"}, {"b", "", '2', "."}},
         "El enlace b apunta fuera de la carpeta"},
        {"loop", {{"a", "", '2', "b/x"}, {"b", "", '2', "a/y"}}, "El enlace b apunta fuera de la carpeta"},
        // Unpacked whole, yet the program it was asked for is not a file in it.
        {"without the program", {{"bin/", "", '5'}, {"bin/tool", "programa", '0', "", 0755}}, kNoProgram},
        {"the program a folder", {{"tool/", "", '5'}, {"tool/x", "programa"}}, kNoProgram},
        {"the program a link to nothing", {{"tool", "", '2', "falta"}}, kNoProgram},
    };
    for (const auto& c : cases) {
        fs::remove_all(staging());
        fs::remove(download());
        auto done = unpack(make_tar_gz(c.items), ArchiveKind::TarGz);
        ASSERT_FALSE(done.has_value()) << c.what;
        EXPECT_EQ(done.error(), c.error) << c.what;
    }
}

TEST_F(Unpack, TarStopsAtTheEntryPastTheLimitAfterWritingTheOthers) {
    std::vector<TarItem> items;
    for (int i = 0; i < 2'001; ++i) items.push_back({"f" + std::to_string(i), ""});
    auto done = unpack(make_tar_gz(items), ArchiveKind::TarGz);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), "El archivo trae demasiadas entradas");
    EXPECT_EQ(files_written(), 2'000u);
}

TEST_F(Unpack, TarDamageIsReported) {
    std::string bytes = make_tar_gz({{"a", "datos"}});
    bytes.resize(bytes.size() / 2);
    auto done = unpack(bytes, ArchiveKind::TarGz);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error(), "El archivo gzip está incompleto");
}

TEST_F(Unpack, AnExecutableGoesInPlaceWithItsFolders) {
    auto done = unpack("ELF", ArchiveKind::Exe, "bin/muse");
    ASSERT_TRUE(done.has_value()) << done.error().into_string();
    EXPECT_EQ(savrun::testing::slurp(staging() / "bin" / "muse"), "ELF");
    EXPECT_EQ(mode_of(staging() / "bin" / "muse"), 0755u);
    EXPECT_FALSE(fs::exists(download()));
}

}  // namespace
}  // namespace savrun::core
