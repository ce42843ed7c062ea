#include "core/pinned_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/temp_folder.h"

namespace savrun::core {
namespace {

using savrun::testing::error_of;
using savrun::testing::read_text;
using savrun::testing::TempFolder;
using savrun::testing::write_text;
namespace fs = std::filesystem;

constexpr std::string_view kNoLinks = "No se permiten enlaces, junctions ni puntos de reanálisis";

std::size_t component_count(const fs::path& path) {
    std::size_t n = 0;
    for (const auto& part : path.relative_path()) n += part.empty() ? 0 : 1;
    return n;
}

TEST(ValidatePathComponent, RefusedNames) {
    struct Case {
        std::string name, text;
    };
    const std::string kInvalid = "Componente de ruta inválido";
    const std::string kDevice = "Nombre de dispositivo no permitido";
    const Case cases[] = {
        {"", kInvalid},          {"a.", kInvalid},         {"a ", kInvalid},         {"a:b", kInvalid},
        {"a?b", kInvalid},       {"a|b", kInvalid},        {"a\tb", kInvalid},       {"a\u0085b", kInvalid},
        {"a*b", kInvalid},       {"a\"b", kInvalid},       {"a<b", kInvalid},        {"a>b", kInvalid},
        {"a/b", kInvalid},       {"a\\b", kInvalid},       {".", kInvalid},          {"..", kInvalid},
        {"a\x7f", kInvalid},     {"a\u009f", kInvalid},    {std::string("a\0b", 3), kInvalid},
        {"a\xff" "b", kInvalid},  // not UTF-8
        {"con", kDevice},        {"Con.txt", kDevice},     {"nul.tar.gz", kDevice},  {"COM1", kDevice},
        {"lpt9.log", kDevice},   {"CONIN$", kDevice},      {"conout$", kDevice},     {"aux", kDevice},
        {"PRN.", kInvalid},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(validate_path_component(c.name)), c.text) << c.name;
}

TEST(ValidatePathComponent, AcceptedNames) {
    for (std::string_view name : {".con", "COM0", "LPT0", "LPT10", "console", "ñandú.md", "a b", ".savrun",
                                  "con_x", "..a", "a\u00a0b"})
        EXPECT_TRUE(validate_path_component(name)) << name;
}

TEST(OpenRoot, RefusedRootsBeforeAnythingIsOpened) {
    struct Case {
        std::string path, text;
    };
    const Case cases[] = {
        {"a/b", "Se requiere una raíz absoluta"},
        {"", "Se requiere una raíz absoluta"},
        {"C:\\a", "Se requiere una raíz absoluta"},
        {"/a/../b", "Traversal no permitido"},
        {"/a/./b", "Traversal no permitido"},
        {"/a/..", "Traversal no permitido"},
        {"//server/x", "Solo se permiten raíces de disco locales"},
        {"/a\xff/b", "Ruta inválida"},
        {"/a/con/b", "Nombre de dispositivo no permitido"},
        {"/a:b", "Componente de ruta inválido"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(PinnedDir::open_root(c.path)), c.text) << c.path;
}

TEST(OpenRoot, HoldsOneDescriptorPerFolderFromTheRoot) {
    TempFolder tmp;
    fs::create_directories(tmp.path() / "a" / "b");

    auto root = PinnedDir::open_root("/");
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(root->chain().size(), 1u);
    EXPECT_EQ(root->path(), "/");

    const fs::path ab = tmp.path() / "a" / "b";
    auto pinned = PinnedDir::open_root(ab.string() + "/");
    ASSERT_TRUE(pinned) << pinned.error();
    EXPECT_EQ(pinned->chain().size(), component_count(ab) + 1);
    EXPECT_EQ(pinned->path(), ab.string());
    EXPECT_EQ(strip_verbatim_prefix(pinned->path()), ab.string());

    // Repeated separators are one.
    auto doubled = PinnedDir::open_root(tmp / "a//b");
    ASSERT_TRUE(doubled) << doubled.error();
    EXPECT_EQ(doubled->chain().size(), component_count(ab) + 1);
}

TEST(OpenRoot, RefusesLinksAndFilesOnThePath) {
    TempFolder tmp;
    fs::create_directories(tmp.path() / "real" / "sub");
    fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
    write_text(tmp.path() / "file", "x");

    EXPECT_EQ(error_of(PinnedDir::open_root(tmp / "link/sub")), kNoLinks);
    EXPECT_EQ(error_of(PinnedDir::open_root(tmp / "link")), kNoLinks);
    EXPECT_EQ(error_of(PinnedDir::open_root(tmp / "file")), kNoLinks);
    EXPECT_EQ(error_of(PinnedDir::open_root(tmp / "missing")), "No such file or directory (os error 2)");
    EXPECT_TRUE(PinnedDir::open_root(tmp / "real/sub"));
}

TEST(Enter, RefusesALinkEnteredLaterAndKeepsTheChain) {
    TempFolder tmp;
    fs::create_directory(tmp.path() / "real");
    fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
    write_text(tmp.path() / "file", "x");
    auto pinned = PinnedDir::open_root(tmp.path().string());
    ASSERT_TRUE(pinned) << pinned.error();
    const auto depth = pinned->chain().size();

    EXPECT_EQ(error_of(pinned->enter("link", false)), kNoLinks);
    EXPECT_EQ(error_of(pinned->enter("link", true)), kNoLinks);
    EXPECT_EQ(error_of(pinned->enter("file", false)), "Not a directory (os error 20)");
    EXPECT_EQ(error_of(pinned->enter("missing", false)), "No such file or directory (os error 2)");
    EXPECT_EQ(error_of(pinned->enter("..", false)), "Componente de ruta inválido");
    EXPECT_EQ(pinned->chain().size(), depth);
    EXPECT_EQ(pinned->path(), tmp.path().string());
    EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
}

TEST(Enter, CreatesAMissingFolderPrivately) {
    TempFolder tmp;
    auto pinned = PinnedDir::open_root(tmp.path().string());
    ASSERT_TRUE(pinned) << pinned.error();
    const auto depth = pinned->chain().size();

    ASSERT_TRUE(pinned->enter("nueva", true));
    ASSERT_TRUE(pinned->enter("nueva", true));  // existing: entered as it is
    EXPECT_EQ(pinned->chain().size(), depth + 2);
    EXPECT_EQ(pinned->path(), (tmp.path() / "nueva" / "nueva").string());
    struct stat st {};
    ASSERT_EQ(::stat((tmp.path() / "nueva").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(HandleRelativeNames, LengthCountedInUtf16Units) {
    TempFolder tmp;
    auto pinned = PinnedDir::open_root(tmp.path().string());
    ASSERT_TRUE(pinned) << pinned.error();
    const std::string kTooLong = "Nombre de archivo demasiado largo";

    const std::string at_limit(255, 'a');
    const std::string over(256, 'a');
    EXPECT_TRUE(pinned->write_new_verified(at_limit, "x", 10));
    EXPECT_EQ(error_of(pinned->read_file(at_limit, 10)), "<ok>");
    EXPECT_EQ(error_of(pinned->write_new_verified(over, "x", 10)), kTooLong);
    EXPECT_EQ(error_of(pinned->read_file(over, 10)), kTooLong);
    EXPECT_EQ(error_of(pinned->enter(over, true)), kTooLong);
    EXPECT_EQ(error_of(pinned->write_file(over, "x", 10)), kTooLong);

    // 128 characters outside the basic plane are 256 UTF-16 units.
    std::string emoji;
    for (int i = 0; i < 128; ++i) emoji += "\xF0\x9F\x98\x80";
    EXPECT_EQ(error_of(pinned->write_new_verified(emoji, "x", 10)), kTooLong);
    // 128 units but 256 bytes: the file system's own refusal.
    std::string enye;
    for (int i = 0; i < 128; ++i) enye += "ñ";
    EXPECT_EQ(error_of(pinned->write_new_verified(enye, "x", 10)), "File name too long (os error 36)");
}

TEST(PinnedFolder, RenamedAfterPinningStillReceivesReadsAndWrites) {
    TempFolder tmp;
    fs::create_directories(tmp.path() / "a" / "b");
    write_text(tmp.path() / "a" / "b" / "leer.txt", "original");
    auto pinned = PinnedDir::open_root(tmp / "a/b");
    ASSERT_TRUE(pinned) << pinned.error();

    // The pinned folder moves away; a new folder, and a link to an outside
    // folder, take its old place.
    fs::rename(tmp.path() / "a", tmp.path() / "movida");
    fs::create_directory(tmp.path() / "a");
    fs::create_directory(tmp.path() / "fuera");
    write_text(tmp.path() / "fuera" / "leer.txt", "ajeno");
    fs::create_directory_symlink(tmp.path() / "fuera", tmp.path() / "a" / "b");

    const fs::path moved = tmp.path() / "movida" / "b";
    auto read = pinned->read_file("leer.txt", 100);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, "original");

    ASSERT_TRUE(pinned->write_file("nuevo.txt", "reemplazo", 100));
    EXPECT_EQ(read_text(moved / "nuevo.txt"), "reemplazo");
    auto verified = pinned->write_new_verified("verificado.txt", "v", 100);
    ASSERT_TRUE(verified) << verified.error();
    EXPECT_TRUE(fs::exists(moved / "verificado.txt"));
    ASSERT_TRUE(pinned->enter("sub", true));
    EXPECT_TRUE(fs::is_directory(moved / "sub"));
    ASSERT_TRUE(pinned->write_file("hondo.txt", "h", 100));
    EXPECT_EQ(read_text(moved / "sub" / "hondo.txt"), "h");

    EXPECT_EQ(savrun::testing::names_in(tmp.path() / "fuera"), std::vector<std::string>{"leer.txt"});
}

TEST(DescriptorChecks, OpenDirNoReparse) {
    TempFolder tmp;
    fs::create_directory(tmp.path() / "real");
    fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "link");
    write_text(tmp.path() / "file", "x");

    EXPECT_TRUE(open_dir_no_reparse(tmp / "real"));
    EXPECT_TRUE(open_dir_no_links(tmp / "real"));
    EXPECT_EQ(error_of(open_dir_no_reparse(tmp / "link")), kNoLinks);
    EXPECT_EQ(error_of(open_dir_no_links(tmp / "file")), kNoLinks);
    EXPECT_EQ(error_of(open_dir_no_reparse(tmp / "missing")), "No such file or directory (os error 2)");
    EXPECT_TRUE(ensure_no_reparse({}));
}

TEST(DescriptorChecks, PrimitivesRefuseNamesThatLeaveTheFolder) {
    TempFolder tmp;
    fs::create_directory(tmp.path() / "in");
    write_text(tmp.path() / "secreto", "s");
    auto folder = open_dir_no_reparse(tmp / "in");
    ASSERT_TRUE(folder) << folder.error();
    for (std::string_view name : {std::string_view(".."), std::string_view("."), std::string_view("../secreto"),
                                  std::string_view(""), std::string_view("secreto\0x", 9)}) {
        EXPECT_EQ(error_of(open_at(*folder, name, OpenIntent::file_to_read)), "Componente de ruta inválido")
            << name;
        EXPECT_EQ(error_of(delete_by_name(*folder, name)), "Componente de ruta inválido") << name;
    }
    EXPECT_TRUE(fs::exists(tmp.path() / "secreto"));
}

}  // namespace
}  // namespace savrun::core
