// Reading Dornell projects from disk, and picking one, on real temporary trees.
#include "skills/dornell/dornell_project_internal.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/error_text.h"
#include "support/temp_dir.h"

namespace savrun::skills::dornell {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::TempDir;
using testing::write_file;

// Reads project trees and resolves a user's choice of folder to a project, on temporary folders
// built for each case. The reader walks an opened folder and returns paths with their texts in a
// fixed order; it leaves out what is not a project file, but fails as a whole when a limit is
// passed or a folder cannot be entered. A pick first decides which folder is the project, then
// returns a name with the files read from it. The pick tests share a small repository made anew
// before each one.
std::vector<std::string> paths_of(const std::vector<ProjectFile>& files) {
    std::vector<std::string> out;
    for (const auto& file : files) out.push_back(file.path);
    return out;
}

// Opens the folder as a pinned root and reads through that handle. An error from opening is handed
// on unchanged, so a test sees it just as it would see one from the reading.
Result<std::vector<ProjectFile>> read_tree(const fs::path& folder) {
    auto pinned = core::PinnedDir::open_root(folder.string());
    if (!pinned) return std::unexpected(pinned.error());
    return read_project_files(*pinned);
}

TEST(DornellReader, AnEmptyFolderHasNoFiles) {
    TempDir dir;
    const auto files = read_tree(dir.path());
    ASSERT_TRUE(files) << files.error();
    EXPECT_TRUE(files->empty());
}

TEST(DornellReader, ThreeHundredFilesAndTheEnginesFileFitOneMoreDoesNot) {
    TempDir dir;
    for (int i = 0; i < 300; ++i) write_file(dir / fmt::format("agents/a{:03}.md", i), "x");
    write_file(dir / "savrun-motores.json", "{}");
    const auto files = read_tree(dir.path());
    ASSERT_TRUE(files) << files.error();
    // 300 ordinary files and the engines file at the top, which takes no place in the count. It
    // comes last because "savrun-motores.json" sorts after "agents".
    EXPECT_EQ(files->size(), 301u);
    EXPECT_EQ(files->back().path, "savrun-motores.json");

    // Now there are 301 ordinary files. The read fails as a whole and does not return the first
    // 300.
    write_file(dir / "b.md", "x");
    EXPECT_EQ(read_tree(dir.path()).error(),
              "[DORNELL_FOLDER_TOO_BIG] La carpeta tiene demasiados archivos o pesa demasiado");
    // An engines file inside a sub-folder counts like any other file.
    fs::remove(dir / "b.md");
    write_file(dir / "x/savrun-motores.json", "{}");
    EXPECT_EQ(read_tree(dir.path()).error().code(), "DORNELL_FOLDER_TOO_BIG");
}

TEST(DornellReader, OneMebibyteIsReadOneByteMoreIsRefusedWithItsPath) {
    TempDir dir;
    // 1'048'576 is 1024 × 1024, the largest size accepted. The same file is then rewritten one
    // byte longer, so size is the only difference.
    write_file(dir / "agents/a/prompt.md", std::string(1'048'576, 'x'));
    const auto files = read_tree(dir.path());
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ((*files)[0].text.size(), 1'048'576u);

    write_file(dir / "agents/a/prompt.md", std::string(1'048'577, 'x'));
    const auto refused = read_tree(dir.path());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "DORNELL_FILE_TOO_BIG");
    EXPECT_EQ(refused.error().message(), "«agents/a/prompt.md» pesa más de 1 MB; Dornell no lo acepta");
    // The path is also given as a parameter of its own, apart from the sentence that contains it.
    EXPECT_EQ(refused.error().params(), (base::Params{{"archivo", "agents/a/prompt.md"}}));
}

TEST(DornellReader, TwentyMebibytesInAllAtMost) {
    TempDir dir;
    // 20 files of 1 MiB reach the total exactly and each is at its own limit. The one byte in z.md
    // then passes the total, with the file count still far below 300.
    for (int i = 0; i < 20; ++i) write_file(dir / fmt::format("f{:02}.md", i), std::string(1'048'576, 'x'));
    ASSERT_TRUE(read_tree(dir.path()));
    write_file(dir / "z.md", "x");
    EXPECT_EQ(read_tree(dir.path()).error().code(), "DORNELL_FOLDER_TOO_BIG");
}

TEST(DornellReader, SkipsToolFoldersLinksHardLinksSpecialFilesAndOtherNames) {
    TempDir dir;
    const fs::path project = dir / "p";
    // The last entry shows that the names are skipped at a lower level too, not just at the top.
    for (const char* skipped : {".git/x.md", "target/x.md", ".savrun/x.md", "node_modules/x.md", "a/node_modules/x.md"})
        write_file(project / skipped, "skipped");
    // The same names in other case are ordinary folders and are read, while the file ending is
    // accepted in any case.
    write_file(project / "Target/x.md", "read");
    write_file(project / "Node_Modules/x.md", "read");
    write_file(project / "README.MD", "read");
    write_file(project / "flows/x.Json", "read");
    write_file(project / "notes.txt", "no");
    write_file(project / "Makefile", "no");
    // The bytes ff fe are not valid UTF-8. The file is left out and the read goes on.
    write_file(project / "bad.md", std::string("\xff\xfe", 2));
    // A link to a folder full of project files, a link to a file, a file
    // with a second name.
    write_file(dir / "elsewhere/e.md", "outside");
    fs::create_directory_symlink(dir / "elsewhere", project / "linked");
    fs::create_symlink(dir / "elsewhere/e.md", project / "link.md");
    write_file(dir / "twice.md", "hard");
    // Both names belong to one file with a link count of 2. Nothing marks either as the original,
    // so the name inside the project is skipped even though it looks like a regular file.
    fs::create_hard_link(dir / "twice.md", project / "twice.md");
    // A FIFO and a socket under project names are not waited on.
    ASSERT_EQ(::mkfifo((project / "fifo.md").c_str(), 0600), 0);
    // Opening a FIFO to read normally waits for a writer, so a reader that opened entries before
    // looking at their kind would hang here. The socket is the other special kind, made by bind
    // below.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = (project / "s.md").string();
    // sun_path is a short fixed array, so a long temporary path would not fit. Strictly less
    // leaves room for the closing zero, which the cleared addr already holds.
    ASSERT_LT(sock_path.size(), sizeof(addr.sun_path));
    std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

    const auto files = read_tree(project);
    ::close(sock);
    ASSERT_TRUE(files) << files.error();
    // Names sort by byte, so capitals come before small letters: N, R, T, then f.
    EXPECT_EQ(paths_of(*files),
              (std::vector<std::string>{"Node_Modules/x.md", "README.MD", "Target/x.md", "flows/x.Json"}));
}

TEST(DornellReader, ASubFolderIsReadWhereItsNameSortsDownToNineComponents) {
    TempDir dir;
    write_file(dir / "b.md", "b");
    write_file(dir / "a.md", "a");
    // The folder "a" stands beside the file "a.md". Names are compared within one folder, and "a"
    // sorts before "a.md", so the whole folder is read first. Sorting full paths would give the
    // opposite order, since "." comes before "/".
    write_file(dir / "a/z.md", "z");
    write_file(dir / "a/b/c/d/e/f/g/h/x.md", "nine");
    // This path has ten components, one more than the line above. It is left out quietly and does
    // not fail the read.
    write_file(dir / "a/b/c/d/e/f/g/h/i/y.md", "ten");
    const auto files = read_tree(dir.path());
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(paths_of(*files), (std::vector<std::string>{"a/b/c/d/e/f/g/h/x.md", "a/z.md", "a.md", "b.md"}));
    // Each file becomes a [path, text] pair, in the order of the read.
    EXPECT_EQ(project_files_json(*files)[1], Json::array({"a/z.md", "z"}));
}

TEST(DornellReader, AFolderItCannotEnterStopsTheRead) {
    // Root ignores the folder's permission bits, so the refusal expected below would not happen.
    if (::geteuid() == 0) GTEST_SKIP() << "root enters every folder";
    TempDir dir;
    write_file(dir / "locked/x.md", "x");
    fs::permissions(dir / "locked", fs::perms::none);
    const auto refused = read_tree(dir.path());
    // The permission is given back before any check, so the temporary tree can be removed even
    // when an ASSERT ends the test early.
    fs::permissions(dir / "locked", fs::perms::owner_all);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "DORNELL_FOLDER_UNREADABLE");
}

// Only the top contract names migration files; they are text like the rest.
TEST(DornellReader, TheTopContractsMigrationFilesAreReadAsText) {
    TempDir dir;
    // Of the three names, only the first gives a file: datos.sql does not hold valid text and
    // falta.sql does not exist. Neither stops the read.
    write_file(dir / "project.json", R"({"migration_paths":["migrations/001.sql","bin/datos.sql","falta.sql"]})");
    write_file(dir / "migrations/001.sql", "select 1;");
    write_file(dir / "bin/datos.sql", std::string("\xff\xfe", 2));
    // Names the same file twice, once from the top and once from its own folder, so neither way of
    // reading the paths may bring in x.sql. This contract itself is still returned as a plain
    // project file.
    write_file(dir / "sub/project.json", R"({"migration_paths":["sub/x.sql","x.sql"]})");
    write_file(dir / "sub/x.sql", "select 2;");
    const auto files = read_tree(dir.path());
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(paths_of(*files), (std::vector<std::string>{"migrations/001.sql", "project.json", "sub/project.json"}));

    // A list at the top, a string where a list belongs, broken JSON, and a list holding a number.
    // Each names no migration files, yet the read succeeds and returns the contract as it is.
    for (const std::string contract : {"[]", "{\"migration_paths\":\"migrations/001.sql\"}", "{", "{\"migration_paths\":[1]}"}) {
        write_file(dir / "project.json", contract);
        const auto again = read_tree(dir.path());
        ASSERT_TRUE(again) << again.error();
        EXPECT_EQ(paths_of(*again), (std::vector<std::string>{"project.json", "sub/project.json"})) << contract;
    }
}

TEST(DornellReader, TheOsErrorNumberIsTheLastOneInTheText) {
    // The last "(os error" in the text counts, so the second case gives 28 and not 2. A sign is
    // accepted, but the digits must run up to the closing bracket. 99999999999 does not fit 32
    // bits and counts as no number, not as a cut-off value.
    const std::vector<std::pair<std::string_view, std::optional<std::int32_t>>> cases = {
        {"Permission denied (os error 13)", 13},
        {"a (os error 2) b (os error 28)", 28},
        {"x (os error +5)", 5},
        {"x (os error -5)", -5},
        {"x (os error 5", std::nullopt},
        {"x (os error -)", std::nullopt},
        {"x (os error )", std::nullopt},
        {"x (os error 5a)", std::nullopt},
        {"x (os error 99999999999)", std::nullopt},
        {"no number here", std::nullopt},
    };
    for (const auto& [text, number] : cases) EXPECT_EQ(os_error_number(text), number) << text;
}

// The picks: what the user chose, and the project found from it.
class DornellPick : public ::testing::Test {
protected:
    TempDir dir;
    // Built from dir, so dir has to be declared before it.
    fs::path repo = dir / "repo";
    // README.md lies outside the dornell folder. It would show up in the answer if the repository
    // were read instead.
    void SetUp() override {
        write_file(repo / "dornell/project.json", "{}");
        write_file(repo / "dornell/agents/a/prompt.md", "hola");
        write_file(repo / "README.md", "not the project's");
    }
    // Covers the case of a chosen folder. Cancelling is tested by calling dornell_pick_folder with
    // nullopt.
    static Result<Json> pick(const fs::path& folder) { return dornell_pick_folder(folder.string()); }
};

TEST_F(DornellPick, TheRepositoryGivesItsNameAndTheFilesOfItsDornellFolder) {
    const auto answer = pick(repo);
    ASSERT_TRUE(answer) << answer.error();
    // The name comes from the chosen folder, but the paths start below dornell/, which does not
    // appear in the answer.
    EXPECT_EQ(answer->dump(),
              R"({"name":"repo","files":[["agents/a/prompt.md","hola"],["project.json","{}"]]})");
}

TEST_F(DornellPick, TheDornellFolderItselfIsNamedDornell) {
    const auto answer = pick(repo / "dornell");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["name"], "dornell");
    EXPECT_EQ((*answer)["files"].size(), 2u);
}

TEST_F(DornellPick, AProjectFileInTheChosenFolderWinsOverItsDornellFolder) {
    // "top" is not JSON; that the file is there is enough to make this folder the project. Its
    // four files are README.md, project.json and the two below dornell/.
    write_file(repo / "project.json", "top");
    const auto answer = pick(repo);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["files"].size(), 4u);
}

TEST_F(DornellPick, APickInsideAProjectNamesTheFolderToPick) {
    fs::create_directories(repo / "dornell/agents/a/b/c");
    // The project folder is two levels up from here, by way of "agents", and is found and named.
    // From "c" below it is four levels up, which is too far, so the answer is the plain missing
    // error.
    const auto above = pick(repo / "dornell/agents/a");
    ASSERT_FALSE(above);
    EXPECT_EQ(above.error().code(), "DORNELL_PROJECT_ABOVE");
    EXPECT_EQ(above.error().message(),
              "«a» es parte de un proyecto de Agent Dornell. Elige la carpeta de arriba, «dornell», la que tiene "
              "project.json.");
    EXPECT_EQ(above.error().params(), (base::Params{{"carpeta", "a"}, {"raiz", "dornell"}}));

    const auto deeper = pick(repo / "dornell/agents/a/b/c");
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error().code(), "DORNELL_PROJECT_JSON_MISSING");
    EXPECT_EQ(deeper.error().params(), (base::Params{{"carpeta", "c"}}));
}

TEST_F(DornellPick, AProjectFileThatIsAFolderOrALinkMakesNoProject) {
    fs::create_directories(dir / "f/project.json");
    EXPECT_EQ(pick(dir / "f").error().code(), "DORNELL_PROJECT_JSON_MISSING");
    fs::create_directories(dir / "l");
    // The link leads to a valid project.json, yet it counts no more than the folder of that name
    // above.
    fs::create_symlink(repo / "dornell/project.json", dir / "l/project.json");
    EXPECT_EQ(pick(dir / "l").error().code(), "DORNELL_PROJECT_JSON_MISSING");
    // A dornell folder without a project file is no project either.
    fs::create_directories(dir / "empty/dornell");
    EXPECT_EQ(pick(dir / "empty").error().code(), "DORNELL_PROJECT_JSON_MISSING");
}

TEST_F(DornellPick, TheRootCancelAndPathsThatAreNoFolders) {
    // The root folder has no name to put into the message, so it gets a code and a sentence of its
    // own.
    EXPECT_EQ(dornell_pick_folder("/").error(),
              "[DORNELL_PROJECT_JSON_MISSING_UNNAMED] La carpeta que elegiste no es un proyecto de Agent Dornell: no "
              "tiene project.json ni una subcarpeta dornell/ con él. Elige la carpeta dornell/ del proyecto o la "
              "carpeta del repo que la contiene.");
    // Cancelling is a success that holds null, so a caller must check for null before reading a
    // name or files.
    const auto cancelled = dornell_pick_folder(std::nullopt);
    ASSERT_TRUE(cancelled);
    EXPECT_TRUE(cancelled->is_null());
    // A relative path is refused for its form; it does not get the missing-folder error that an
    // absolute path gets below.
    EXPECT_EQ(dornell_pick_folder("relative/dornell").error(), "[DORNELL_FOLDER_INVALID] Carpeta no válida");
    EXPECT_EQ(pick(dir / "missing").error(), "[DORNELL_FOLDER_MISSING] La carpeta no existe");
}

TEST_F(DornellPick, ALinkedPickIsFollowedToItsCanonicalFolder) {
    fs::create_directory_symlink(repo, dir / "alias");
    const auto answer = pick(dir / "alias");
    ASSERT_TRUE(answer) << answer.error();
    // The name is taken after the link is resolved, so the user sees "repo" and not the "alias"
    // that was picked.
    EXPECT_EQ((*answer)["name"], "repo");
}

}  // namespace
}  // namespace savrun::skills::dornell
