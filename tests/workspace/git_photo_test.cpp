#include "workspace/git_photo.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include <gtest/gtest.h>

#include "base/encoding.h"
#include "platform/sha256.h"
#include "workspace/commands.h"
#include "workspace/git_fixture.h"
#include "support/error_text.h"

namespace savrun::workspace {
namespace {

namespace fs = std::filesystem;
using savrun::testing::slurp;
using savrun::testing::write_file;

std::string sha(std::string_view bytes) { return base::to_hex(platform::sha256_digest(bytes)); }

TEST(IgnoreRules, OnlyPlainNamesAndPathsApply) {
    const auto rules = parse_ignore_rules(
        "build/\n"
        "/docs/x\n"
        "a/b/\n"
        "  salida  \r\n"
        "*.log\n"
        "!x\n"
        "# c\n"
        "se?\n"
        "[ab]\n"
        "a\\b\n"
        "/\n"
        ".\n"
        "../fuera\n"
        "x/../y\n"
        "//raiz//\n");
    EXPECT_EQ(rules.names, (std::set<std::string>{"build", "salida"}));
    EXPECT_EQ(rules.paths, (std::set<std::string>{"docs/x", "a/b", "raiz"}));
}

TEST(IgnoreRules, OnlyTheFirst2000LinesAreRead) {
    std::string content;
    for (int i = 0; i < 1999; ++i) content += "# nada\n";
    content += "dentro\nfuera\n";
    const auto rules = parse_ignore_rules(content);
    EXPECT_EQ(rules.names, (std::set<std::string>{"dentro"}));
}

TEST(PhotoText, WritesWhatTheJsonLibraryWrites) {
    const ProjectPhoto photo{
        {"plain/ñandú.txt", "ab12"},
        {"comillas \" y \\ barra", "enlace:00"},
        {"control \x01\x08\t\n\x0c\r\x1f\x7f", "x"},
        {"roto \xff\xc3", "roto \xed\xa0\x80"},
        {"", ""},
    };
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [path, fingerprint] : photo) object[path] = fingerprint;
    const auto expected = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    EXPECT_EQ(photo_text(photo), expected);
    EXPECT_EQ(photo_text({}), "{}");
}

TEST(PhotoText, RoundTripsAndRefusesWhatIsNotAnObjectOfStrings) {
    const ProjectPhoto photo{{"b", "2"}, {"a/ñ", "1"}, {"A", "0"}};
    const auto text = photo_text(photo);
    EXPECT_EQ(text, R"({"A":"0","a/ñ":"1","b":"2"})");
    EXPECT_EQ(read_photo_text(text).value(), photo);
    EXPECT_EQ(read_photo_text("{}").value(), ProjectPhoto{});

    struct Case {
        std::string tree;
        std::string text;
    } cases[] = {
        {"[]", "Foto inválida: invalid type: sequence, expected a map"},
        {R"({"a":1})", "Foto inválida: invalid type: integer `1`, expected a string"},
        {R"({"a":null})", "Foto inválida: invalid type: unit value, expected a string"},
    };
    for (const auto& c : cases) {
        auto read = read_photo_text(c.tree);
        ASSERT_FALSE(read) << c.tree;
        EXPECT_TRUE(read.error().is_plain());
        EXPECT_EQ(read.error().into_string(), c.text);
    }
    auto broken = read_photo_text("{\"a\":");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().into_string().starts_with("Foto inválida: parse error")) << broken.error().into_string();

    EXPECT_TRUE(read_photo_text(std::string(kPhotoTextBytes, ' ')).error().is_plain());
    auto too_big = read_photo_text(std::string(kPhotoTextBytes + 1, ' '));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().into_string(), "[WORKSPACE_PHOTO_TOO_BIG] Foto demasiado grande");
}

TEST(PhotoChanges, AdditionsAndChangesInPathOrderThenDeletions) {
    const ProjectPhoto before{{"b", "1"}, {"c", "1"}, {"d", "1"}};
    const ProjectPhoto after{{"a", "1"}, {"b", "2"}, {"c", "1"}, {"e", "1"}};
    EXPECT_EQ(photo_changes(before, after), (std::vector<std::string>{"A a", "M b", "A e", "D d"}));
    EXPECT_TRUE(photo_changes(after, after).empty());
}

class PhotoTest : public testing::GitTest {
protected:
    fs::path project() {
        const auto dir = outside_.path() / "proyecto";
        fs::create_directories(dir);
        return dir;
    }
};

TEST_F(PhotoTest, ChangesSinceTheSnapshotWithOrWithoutGit) {
    const auto dir = project();
    write_file(dir / "f1", "uno");
    write_file(dir / "f3", "tres");
    auto tree = git_snapshot(dir.string(), me_);
    ASSERT_TRUE(tree) << tree.error().into_string();
    ASSERT_TRUE(tree->is_string());

    auto none = git_changes(dir.string(), tree->get<std::string>(), me_);
    ASSERT_TRUE(none) << none.error().into_string();
    EXPECT_EQ(none->dump(), "[]");

    write_file(dir / "f1", "uno cambiado");
    write_file(dir / "f2", "dos");
    fs::remove(dir / "f3");
    fs::create_directories(dir / "carpeta-vacia");
    auto changes = git_changes(dir.string(), tree->get<std::string>(), me_);
    ASSERT_TRUE(changes) << changes.error().into_string();
    EXPECT_EQ(changes->dump(), R"(["M f1","A f2","D f3"])");

    auto all_new = git_changes(dir.string(), "{}", me_);
    ASSERT_TRUE(all_new);
    EXPECT_EQ(all_new->dump(), R"(["A f1","A f2"])");

    for (const char* bad : {"[]", R"({"a":1})"}) {
        auto refused = git_changes(dir.string(), bad, me_);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().into_string().starts_with("Foto inválida: ")) << bad;
    }
}

TEST_F(PhotoTest, ChangesWithDigestsGiveTheNewFingerprintOfEveryAddedOrChangedFile) {
    const auto dir = project();
    write_file(dir / "f1", "uno");
    write_file(dir / "f3", "tres");
    auto tree = git_snapshot(dir.string(), me_);
    ASSERT_TRUE(tree) << tree.error().into_string();
    write_file(dir / "f1", "uno cambiado");
    write_file(dir / "f2", "dos");
    fs::remove(dir / "f3");
    auto answer = git_changes(dir.string(), tree->get<std::string>(), me_, true);
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_EQ((*answer)["changes"].dump(), R"(["M f1","A f2","D f3"])");
    // The fingerprints are the ones a photo taken now holds.
    auto now = git_snapshot(dir.string(), me_);
    ASSERT_TRUE(now);
    const auto photo = nlohmann::json::parse(now->get<std::string>());
    EXPECT_EQ((*answer)["digests"].dump(),
              nlohmann::ordered_json({{"f1", photo["f1"]}, {"f2", photo["f2"]}}).dump());
    // Without the flag the answer stays the plain list.
    auto plain = git_changes(dir.string(), tree->get<std::string>(), me_, false);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->is_array());
}

TEST_F(PhotoTest, FingerprintsContentsAndLinksAndSkipsGeneratedEntries) {
    const auto dir = project();
    write_file(dir / "a.txt", "hola");
    write_file(dir / "sub" / "b.txt", "adiós");
    write_file(dir / "node_modules" / "x.js", "x");
    write_file(dir / "sub" / "dist", "a file named like a skipped folder");
    write_file(dir / ".git" / "HEAD", "ref");
    write_file(dir / ".savrun" / "brief.md", "b");
    fs::create_directories(dir / "objetivo");
    write_file(dir / "objetivo" / "dentro", "never read through the link");
    fs::create_directory_symlink("objetivo", dir / "enlace-carpeta");
    fs::create_symlink("no-existe", dir / "enlace-roto");

    auto photo = take_project_photo(dir.string());
    ASSERT_TRUE(photo) << photo.error().into_string();
    const ProjectPhoto expected{
        {"a.txt", sha("hola")},
        {"enlace-carpeta", "enlace:" + sha("objetivo")},
        {"enlace-roto", "enlace:" + sha("no-existe")},
        {"objetivo/dentro", sha("never read through the link")},
        {"sub/b.txt", sha("adiós")},
    };
    EXPECT_EQ(*photo, expected);
}

TEST_F(PhotoTest, SimpleGitignoreLinesApplyPatternsDoNot) {
    const auto dir = project();
    write_file(dir / ".gitignore", "build/\n/docs/x\n*.log\n!x\n# c\n");
    for (const char* file : {"build/a", "sub/build/b", "docs/x", "sub/docs/x", "a.log", "x", "# c", "docs/y"})
        write_file(dir / file, file);
    auto photo = take_project_photo(dir.string());
    ASSERT_TRUE(photo) << photo.error().into_string();
    std::vector<std::string> paths;
    for (const auto& [path, _] : *photo) paths.push_back(path);
    EXPECT_EQ(paths, (std::vector<std::string>{"# c", ".gitignore", "a.log", "docs/y", "sub/docs/x", "x"}));

    // A .gitignore over 64 KiB, or not UTF-8, is not read.
    for (const std::string& content : {std::string("build/\n") + std::string(kGitignoreBytes, '#'),
                                      std::string("build/\n\xff\n")}) {
        write_file(dir / ".gitignore", content);
        auto plain = take_project_photo(dir.string());
        ASSERT_TRUE(plain);
        EXPECT_TRUE(plain->contains("build/a"));
    }
}

TEST_F(PhotoTest, ThirtyLevelsArePhotographedThirtyOneAreTooDeep) {
    const auto dir = project();
    fs::path deep = dir;
    for (int i = 0; i < 30; ++i) deep /= "n";
    write_file(deep / "f", "hondo");
    auto photo = take_project_photo(dir.string());
    ASSERT_TRUE(photo) << photo.error().into_string();
    EXPECT_EQ(photo->size(), 1u);

    fs::create_directory(deep / "vacia");
    auto too_deep = take_project_photo(dir.string());
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().into_string(), "[WORKSPACE_TOO_DEEP] Demasiados niveles en el proyecto");
}

TEST_F(PhotoTest, LimitsOnEntriesAndBytes) {
    const auto dir = project();
    write_file(dir / "a", "1234");
    write_file(dir / "b", "5678");
    fs::create_symlink("a", dir / "c");

    PhotoLimits limits;
    limits.entries = 3;
    ASSERT_TRUE(take_project_photo(dir.string(), limits));
    write_file(dir / "d", "9");
    auto too_many = take_project_photo(dir.string(), limits);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().code(), "WORKSPACE_SNAPSHOT_TOO_MANY_FILES");
    EXPECT_EQ(too_many.error().message(),
              "El proyecto supera 3 archivos verificables: agrega las carpetas generadas (compilados, "
              "dependencias, cachés) a su .gitignore");
    EXPECT_EQ(too_many.error().params(), (base::Params{{"maximo", "3"}}));

    limits = PhotoLimits{};
    limits.total_bytes = 9;
    ASSERT_TRUE(take_project_photo(dir.string(), limits));
    write_file(dir / "d", "90");
    auto too_big = take_project_photo(dir.string(), limits);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().into_string(),
              "[WORKSPACE_SNAPSHOT_TOO_BIG] El proyecto supera 128 MiB verificables: agrega las carpetas pesadas o "
              "generadas a su .gitignore");

    limits = PhotoLimits{};
    limits.file_bytes = 3;
    auto big_file = take_project_photo(dir.string(), limits);
    ASSERT_FALSE(big_file);
    EXPECT_EQ(big_file.error().into_string(), "Archivo demasiado grande");
}

TEST_F(PhotoTest, AFifoNeitherBlocksNorFailsThePhoto) {
    const auto dir = project();
    write_file(dir / "a", "a");
    ASSERT_EQ(::mkfifo((dir / "tubo").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    auto photo = take_project_photo(dir.string());
    ASSERT_TRUE(photo) << photo.error().into_string();
    EXPECT_EQ(*photo, (ProjectPhoto{{"a", sha("a")}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(PhotoTest, NamesThatAreNotUtf8AndPathsThatCannotBePinned) {
    const auto dir = project();
    write_file(dir / "aux.h", "a Windows device name is an ordinary file here");
    write_file(dir / "a:b?", "so are these characters");
    auto photo = take_project_photo(dir.string());
    ASSERT_TRUE(photo) << photo.error().into_string();
    EXPECT_EQ(photo->size(), 2u);

    write_file(dir / "mal\xff", "x");
    auto invalid = take_project_photo(dir.string());
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().into_string(), "[WORKSPACE_FILE_NAME_INVALID] Nombre de archivo inválido");

    EXPECT_EQ(take_project_photo("relativa").error().into_string(), "Se requiere una raíz absoluta");
    fs::create_directory_symlink(dir, outside_.path() / "atajo");
    EXPECT_EQ(take_project_photo((outside_.path() / "atajo").string()).error().into_string(),
              "No se permiten enlaces, junctions ni puntos de reanálisis");
}

// Slow: ten thousand real files through the commands, then one more.
TEST_F(PhotoTest, TenThousandFilesPassTheNextOneFails) {
    const auto dir = project();
    for (int folder = 0; folder < 100; ++folder) {
        const auto sub = dir / ("d" + std::to_string(folder));
        fs::create_directory(sub);
        for (int file = 0; file < 100; ++file) std::ofstream(sub / std::to_string(file)) << folder << '/' << file;
    }
    auto tree = git_snapshot(dir.string(), me_);
    ASSERT_TRUE(tree) << tree.error().into_string();
    auto photo = read_photo_text(tree->get<std::string>());
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->size(), 10000u);

    write_file(dir / "uno-mas", "10001");
    auto too_many = git_changes(dir.string(), tree->get<std::string>(), me_);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().code(), "WORKSPACE_SNAPSHOT_TOO_MANY_FILES");
    EXPECT_EQ(too_many.error().params(), (base::Params{{"maximo", "10000"}}));
    EXPECT_EQ(too_many.error().message(),
              "El proyecto supera 10000 archivos verificables: agrega las carpetas generadas (compilados, "
              "dependencias, cachés) a su .gitignore");
}

}  // namespace
}  // namespace savrun::workspace
