// Exporting into Dornell project folders: the path rules, the sessions, the
// probe and the write, on real temporary trees. The race points are driven
// by the export's test hooks so that what another program does meanwhile
// happens at a known moment.
#include "skills/dornell/dornell_export_internal.h"
#include "skills/dornell/dornell_project_internal.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/encoding.h"
#include "platform/sha256.h"
#include "support/error_text.h"
#include "support/temp_dir.h"

namespace savrun::skills::dornell {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing::TempDir;
using testing::write_file;

// Runs the Dornell export from the path rules through pick, check and write against real folders,
// comparing the JSON answers with what is left on disk. A completed pick puts a session into
// ExportSessions and answers with a token; check, write and forget then find that session by the
// token. A write looks at the destination again before it starts, so a test can change the tree
// after the pick and see whether the change is noticed. The race hooks are shared by the whole
// process and run inside a write, after its probe or just before a new file takes its name.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// Gives the problem as its JSON text, or "ok" when the check finds none, so one string comparison
// covers the kind, the fields and their order.
std::string problem_of(const std::vector<std::string>& paths) {
    const auto problem = check_export_paths(paths);
    return problem ? problem->json().dump() : "ok";
}

TEST(DornellExportPaths, EachBrokenRuleNamesThePath) {
    // Several entries sit one step past a limit that the accepted list below just meets: ten
    // components against nine, and a last name of 253 + 3 = 256 bytes against 252 + 3 = 255. The
    // path with a zero byte needs its length given as 6, because a plain literal would end at the
    // zero and test "a" instead.
    const std::vector<std::string> refused = {
        "", "a\\b.md", "/a.md", "a//b.md", "a/", "a/./b.md", "a/../b.md", ".git/x.md", "x/node_modules/y.md",
        "target/x.md", ".savrun/x.md", "CON/x.md", "a.txt", "Makefile", "a/b/c/d/e/f/g/h/i/j.md",
        std::string("a\0b.md", 6), "a /b.md", "a:b.md", std::string(4096, 'a') + ".md",
        std::string(253, 'a') + ".md"};
    // Each bad path follows a good one, so the problem has to name the path at fault and not just
    // the first in the list. The expected text is built through Json because the backslash and the
    // zero byte must be escaped as the serializer does it.
    for (const auto& path : refused)
        EXPECT_EQ(problem_of({"ok.md", path}), Json({{"kind", "path"}, {"ruta", path}}).dump()) << path;
    // Skipped folder names are compared with exact case, so "Target" and ".Git" pass where
    // "target" and ".git" fail, while the file ending is matched in any case.
    for (const std::string& path : std::vector<std::string>{"Target/x.md", ".Git/x.md", "README.MD", "flows/Main.JSON",
                                                            "a/b/c/d/e/f/g/h/x.md", std::string(252, 'a') + ".md"})
        EXPECT_EQ(problem_of({path}), "ok") << path;
}

TEST(DornellExportPaths, TwinsCountAndLimits) {
    // The files differ, but their folders would be one folder where case is ignored. The problem
    // names the level where the spellings part, not the whole file paths, with the earlier
    // spelling as "a".
    EXPECT_EQ(problem_of({"agents/a.md", "Agents/b.md"}), R"({"kind":"case","a":"agents","b":"Agents"})");
    EXPECT_EQ(problem_of({"a.md", "A.md"}), R"({"kind":"case","a":"a.md","b":"A.md"})");
    // An exact repeat is a path problem, not a case twin. In the next check "x.md" would have to
    // be both a file and a folder, and the later path is the one reported.
    EXPECT_EQ(problem_of({"a.md", "a.md"}), R"({"kind":"path","ruta":"a.md"})");
    EXPECT_EQ(problem_of({"x.md", "x.md/y.md"}), R"({"kind":"path","ruta":"x.md/y.md"})");
    EXPECT_EQ(problem_of({"a/x.md", "a/y.md"}), "ok");

    // 300 files plus savrun-motores.json make 301 entries and still pass, so the engines file does
    // not use up a place. "a/300.md" is then the 301st ordinary file and breaks the limit.
    std::vector<std::string> many;
    for (int i = 0; i < 300; ++i) many.push_back(fmt::format("a/{}.md", i));
    many.push_back("savrun-motores.json");
    EXPECT_EQ(problem_of(many), "ok");
    many.push_back("a/300.md");
    EXPECT_EQ(problem_of(many), R"({"kind":"limits"})");

    const auto twins = check_export_paths({"agents/a.md", "Agents/b.md"});
    ASSERT_TRUE(twins);
    // Both names of a case problem get the "dornell/" prefix, but an io problem comes back
    // unchanged. Whoever builds an io problem must therefore give it the path as it is to be
    // shown.
    EXPECT_EQ(prefix_problem_paths(*twins, true).json().dump(),
              R"({"kind":"case","a":"dornell/agents","b":"dornell/Agents"})");
    EXPECT_EQ(prefix_problem_paths(ExportProblem::io("x", "otro"), true).json().dump(),
              R"({"kind":"io","ruta":"x","motivo":"otro"})");
}

TEST(DornellExportPaths, IoWordsFromTheSystemErrorNumber) {
    // Numbers outside the named groups and a missing number both fall to "otro". EEXIST does too,
    // so the "existe" that a write reports for a taken name does not come from this table.
    const std::vector<std::pair<std::optional<std::int32_t>, std::string_view>> table = {
        {ENOENT, "no_existe"}, {ENOTDIR, "no_existe"}, {EACCES, "permiso"}, {EPERM, "permiso"},
        {EROFS, "permiso"},    {ENOSPC, "lleno"},      {EDQUOT, "lleno"},   {EEXIST, "otro"},
        {EIO, "otro"},         {std::nullopt, "otro"},
    };
    for (const auto& [number, word] : table) EXPECT_EQ(io_word(number), word) << number.value_or(-1);
    // The number is taken from the end of the error text: "(os error 13)" is EACCES, which gives
    // "permiso". A text without a number gives "otro".
    EXPECT_EQ(io_problem("dornell/a", "Permission denied (os error 13)").json().dump(),
              R"({"kind":"io","ruta":"dornell/a","motivo":"permiso"})");
    EXPECT_EQ(io_problem("a", "Sin número").motivo, "otro");
}

// Sessions over a chosen folder; the chooser's answer is the folder given.
class DornellExport : public ::testing::Test {
protected:
    TempDir dir;
    // Tokens are known only to the ExportSessions that issued them, so the calls of one test must
    // share this object. It is declared after dir and so destroyed first, before the tree it
    // refers to.
    ExportSessions sessions;

    // The hooks outlive a test unless cleared, and the lambdas set below capture test locals by
    // reference. Left in place, they would be called by a later test's write with dangling
    // references.
    void TearDown() override { set_export_race_hooks({}); }

    // Passes no migration files, so a .sql path is refused through this helper. Tests that need
    // one call dornell_export_pick directly.
    Json pick(const fs::path& folder, const std::vector<std::string>& paths) {
        return dornell_export_pick(sessions, folder.string(), paths);
    }
    // A ready session's token.
    std::string ready(const fs::path& folder, const std::vector<std::string>& paths) {
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a string. The test goes on after a failure here.
        const Json answer = pick(folder, paths);
        EXPECT_EQ(answer["kind"], "ready") << answer.dump();
        return answer.value("token", "");
    }
    // `replace` lists the existing files the user agreed to overwrite. The write compares it with
    // what it finds on disk and answers "changed" when the two differ.
    Json write(const std::string& token, const std::vector<ExportFile>& files, const std::vector<std::string>& replace) {
        return dornell_export_write(sessions, token, files, replace);
    }
    // Keeps the order of the files, so a pick sees the paths just as the write will get them.
    static std::vector<std::string> paths_of(const std::vector<ExportFile>& files) {
        std::vector<std::string> out;
        for (const auto& file : files) out.push_back(file.path);
        return out;
    }
};

TEST_F(DornellExport, TheDestinationShownFollowsWhatTheFolderHolds) {
    write_file(dir / "proj/project.json", "{}");
    fs::create_directories(dir / "dornell");
    fs::create_directories(dir / "repo");
    fs::create_directories(dir / "Dornell");
    // The "?" stands in for an answer without a destination, so a failed pick shows up in the
    // comparison. A folder holding project.json, or named exactly "dornell", is the destination
    // itself; otherwise "dornell/" is added below it. "Dornell" is not the exact name, hence
    // "Dornell/dornell/".
    const auto destino = [&](const fs::path& folder) { return pick(folder, {"a.md"}).value("destino", "?"); };
    EXPECT_EQ(destino(dir / "proj"), "proj/");
    EXPECT_EQ(destino(dir / "dornell"), "dornell/");
    EXPECT_EQ(destino(dir / "repo"), "repo/dornell/");
    EXPECT_EQ(destino(dir / "Dornell"), "Dornell/dornell/");

    const Json answer = pick(dir / "repo", {"a.md"});
    // repo has no dornell subfolder yet; the pick reports that as nothing existing and does not
    // treat it as an error.
    EXPECT_EQ(answer["existing"], Json::array());
    EXPECT_TRUE(std::regex_match(answer["token"].get<std::string>(), std::regex("[0-9a-f]{32}")));
}

TEST_F(DornellExport, APickWithBadPathsKeepsItsSessionForALaterCheck) {
    fs::create_directories(dir / "repo");
    const Json failed = pick(dir / "repo", {"a.txt"});
    EXPECT_EQ(failed["kind"], "failed");
    // The path was given as "a.txt" but is reported from the chosen folder down, with the
    // subfolder the export would use.
    EXPECT_EQ(failed["problem"].dump(), R"({"kind":"path","ruta":"dornell/a.txt"})");
    ASSERT_TRUE(failed["token"].is_string());
    const std::string token = failed["token"];
    // The check runs with corrected paths under the same token, without a new pick. Its answer has
    // the same shape as a successful pick and repeats the token.
    const Json checked = dornell_export_check(sessions, token, {"a.md"});
    EXPECT_EQ(checked.dump(), Json({{"kind", "ready"}, {"token", token}, {"destino", "repo/dornell/"},
                                    {"existing", Json::array()}}).dump());
}

TEST_F(DornellExport, UnknownMalformedAndForgottenTokensAreGone) {
    fs::create_directories(dir / "repo");
    const std::string token = ready(dir / "repo", {"a.md"});
    const std::string gone = R"({"kind":"failed","problem":{"kind":"gone"},"token":null})";
    std::string upper = token;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // One character short, one too long, and well formed but unknown: all three get the same
    // answer, so a caller cannot tell a malformed token from a forgotten one.
    for (const std::string& other : {token.substr(1), token + "0", std::string(32, '0')})
        EXPECT_EQ(dornell_export_check(sessions, other, {"a.md"}).dump(), gone) << other;
    // A token made of digits alone has no separate upper-case form. It would still be the live
    // token, and the check would rightly succeed.
    if (upper != token) {
        EXPECT_EQ(dornell_export_check(sessions, upper, {"a.md"}).dump(), gone);
    }
    // Forgetting another token changes nothing.
    EXPECT_TRUE(dornell_export_forget(sessions, std::string(32, '0')).is_null());
    EXPECT_EQ(dornell_export_check(sessions, token, {"a.md"})["kind"], "ready");
    EXPECT_TRUE(dornell_export_forget(sessions, token).is_null());
    EXPECT_EQ(dornell_export_check(sessions, token, {"a.md"}).dump(), gone);
    // A write that finds no session reports how many files were written, here 0, where pick and
    // check give a null token.
    EXPECT_EQ(write(token, {}, {}).dump(), R"({"kind":"failed","problem":{"kind":"gone"},"written":0})");
}

TEST_F(DornellExport, ACancelledPickKeepsTheSessionACompletedOneReplacesIt) {
    fs::create_directories(dir / "repo");
    const std::string first = ready(dir / "repo", {"a.md"});
    // nullopt is a chooser closed without a choice. The answer is null and the current session
    // stays usable.
    EXPECT_TRUE(dornell_export_pick(sessions, std::nullopt, {"a.md"}).is_null());
    EXPECT_EQ(dornell_export_check(sessions, first, {"a.md"})["kind"], "ready");
    const std::string second = ready(dir / "repo", {"a.md"});
    // Each completed pick draws a new token, even for the same folder and paths, and the older
    // token stops working.
    EXPECT_NE(first, second);
    EXPECT_EQ(dornell_export_check(sessions, first, {"a.md"})["problem"]["kind"], "gone");
    // A pick of a folder that cannot be pinned drops the session.
    EXPECT_EQ(pick(dir / "missing", {"a.md"}).dump(), R"({"kind":"failed","problem":{"kind":"gone"},"token":null})");
    EXPECT_FALSE(sessions.holds(second));
}

TEST_F(DornellExport, TheProbeFindsExistingFilesTwinsAndWrongKinds) {
    write_file(dir / "repo/dornell/agents/a.md", "old");
    write_file(dir / "repo/dornell/agents/A2.md", "old");
    const Json found = pick(dir / "repo", {"b.md", "agents/a.md"});
    // "b.md" was asked for too but is not on disk, so only the file that would be overwritten is
    // listed.
    EXPECT_EQ(found["existing"], Json::array({"agents/a.md"}));
    // "a" is the spelling asked for and "b" the one on disk. The twin is found at the folder level
    // here and at the file level in the next check. Both need a file system that tells case apart.
    EXPECT_EQ(pick(dir / "repo", {"Agents/x.md"})["problem"].dump(),
              R"({"kind":"case","a":"dornell/Agents","b":"dornell/agents"})");
    EXPECT_EQ(pick(dir / "repo", {"agents/a2.md"})["problem"].dump(),
              R"({"kind":"case","a":"dornell/agents/a2.md","b":"dornell/agents/A2.md"})");
    // A file stands where a folder is needed. The problem names that file, which is what blocks
    // the path, and not the longer path that was asked for.
    EXPECT_EQ(pick(dir / "repo", {"agents/a.md/x.md"})["problem"].dump(),
              R"({"kind":"path","ruta":"dornell/agents/a.md"})");
    fs::create_directories(dir / "repo/dornell/folder.md");
    EXPECT_EQ(pick(dir / "repo", {"folder.md"})["problem"].dump(), R"({"kind":"path","ruta":"dornell/folder.md"})");
    // The link leads to a real folder, so following it would have worked. The probe stops at the
    // link itself and names it, leaving out the rest of the path.
    fs::create_directory_symlink(dir / "repo", dir / "repo/dornell/linked");
    EXPECT_EQ(pick(dir / "repo", {"linked/x.md"})["problem"].dump(), R"({"kind":"link","ruta":"dornell/linked"})");
    // The subfolder spelled otherwise.
    fs::create_directories(dir / "other/Dornell");
    EXPECT_EQ(pick(dir / "other", {"x.md"})["problem"].dump(), R"({"kind":"case","a":"dornell","b":"Dornell"})");
}

TEST_F(DornellExport, WritingInPathOrderAndReadingBackEveryProjectFile) {
    write_file(dir / "repo/dornell/project.json", "{}");
    write_file(dir / "repo/dornell/b.md", "old b");
    const std::vector<ExportFile> files = {{"b.md", "new b"}, {"a/x.md", "x"}, {"a.md", "a"}};
    const std::string token = ready(dir / "repo", paths_of(files));
    std::vector<std::string> order;
    // The first hook is left empty. The second is called with the bare file name, which is why
    // "a/x.md" is recorded below as "x.md".
    set_export_race_hooks({{}, [&](std::string_view name) { order.emplace_back(name); }});
    const Json done = write(token, files, {"b.md"});
    // Writing goes by whole path, where "." sorts before "/", so a.md comes before a/x.md. Reading
    // back goes folder by folder, where the name "a" sorts before "a.md", so a/x.md comes first.
    // project.json was not exported but is read back, since the answer covers the whole project.
    EXPECT_EQ(done.dump(), R"({"kind":"done","created":2,"replaced":1,"readBack":{"files":[["a/x.md","x"],["a.md","a"],)"
                           R"(["b.md","new b"],["project.json","{}"]]}})");
    // New files only pass the hook: a.md, then a/x.md.
    EXPECT_EQ(order, (std::vector<std::string>{"a.md", "x.md"}));
    // A replaced file passes through a temporary name with this prefix, and none may be left
    // behind after a finished write.
    for (const auto& entry : fs::recursive_directory_iterator(dir / "repo"))
        EXPECT_EQ(entry.path().filename().string().find(".savrun-replace-"), std::string::npos) << entry.path();
    // The session ends with the write.
    EXPECT_EQ(write(token, files, {"b.md"})["problem"]["kind"], "gone");
}

TEST_F(DornellExport, NothingIsWrittenUnlessTheUserAgreedToWhatExists) {
    fs::create_directories(dir / "repo");
    const std::string token = ready(dir / "repo", {"a.md"});
    // Agreeing to replace a file that is not there is a mismatch too, so the answer is "changed"
    // with the real, empty list. The session survives this and the refusals after it, which all
    // use the same token.
    EXPECT_EQ(write(token, {{"a.md", "a"}}, {"a.md"}).dump(), R"({"kind":"changed","existing":[]})");
    // 1'048'577 bytes is one more than 1 MiB, the most a single file may hold.
    EXPECT_EQ(write(token, {{"a.md", std::string(1'048'577, 'x')}}, {}).dump(),
              R"({"kind":"failed","problem":{"kind":"limits"},"written":0})");
    EXPECT_EQ(write(token, {{"agents/x.txt", "x"}}, {}).dump(),
              R"({"kind":"failed","problem":{"kind":"path","ruta":"dornell/agents/x.txt"},"written":0})");
    std::vector<ExportFile> big;
    // Each file is below the single-file limit, but 21 × 1,000,000 = 21,000,000 bytes is more than
    // 20 MiB, which is 20,971,520.
    for (int i = 0; i < 21; ++i) big.push_back({fmt::format("f{}.md", i), std::string(1'000'000, 'x')});
    EXPECT_EQ(write(token, big, {})["problem"].dump(), R"({"kind":"limits"})");
    // None of the refused writes got as far as making the subfolder.
    EXPECT_FALSE(fs::exists(dir / "repo/dornell"));

    // The same file twice in `replace` is the same agreement.
    write_file(dir / "repo/dornell/a.md", "old");
    // The file appeared after the pick. The write finds it, leaves it alone and lists it, so that
    // the user can be asked.
    EXPECT_EQ(write(token, {{"a.md", "a"}}, {}).dump(), R"({"kind":"changed","existing":["a.md"]})");
    EXPECT_EQ(write(token, {{"a.md", "new"}}, {"a.md", "a.md"})["kind"], "done");
    EXPECT_EQ(contents(dir / "repo/dornell/a.md"), "new");
}

TEST_F(DornellExport, AnEmptyExportCreatesTheSubfolder) {
    fs::create_directories(dir / "repo");
    const std::string token = ready(dir / "repo", {});
    // With no files to write, the subfolder is still made and then read back as an empty project.
    EXPECT_EQ(write(token, {}, {}).dump(), R"({"kind":"done","created":0,"replaced":0,"readBack":{"files":[]}})");
    EXPECT_TRUE(fs::is_directory(dir / "repo/dornell"));
}

TEST_F(DornellExport, ASubfolderSwappedBeforeTheWriteIsAChange) {
    fs::create_directories(dir / "repo/dornell");
    const std::string token = ready(dir / "repo", {"a.md"});
    // The new folder has the same name and is just as empty as the old one, so "existing" cannot
    // show the difference. The write notices because it compares the folder itself with the one
    // seen at the pick.
    fs::rename(dir / "repo/dornell", dir / "repo/old");
    fs::create_directories(dir / "repo/dornell");
    EXPECT_EQ(write(token, {{"a.md", "a"}}, {}).dump(), R"({"kind":"changed","existing":[]})");
    // The change was recorded: the same write now goes on.
    EXPECT_EQ(write(token, {{"a.md", "a"}}, {})["kind"], "done");
    EXPECT_EQ(contents(dir / "repo/dornell/a.md"), "a");
}

TEST_F(DornellExport, ADestinationSwappedForALinkNeverSendsAFileThroughIt) {
    fs::create_directories(dir / "repo/dornell");
    fs::create_directories(dir / "elsewhere");
    // Swapped between the check and the write: the probe sees the link.
    std::string token = ready(dir / "repo", {"a.md"});
    fs::rename(dir / "repo/dornell", dir / "repo/old");
    fs::create_directory_symlink(dir / "elsewhere", dir / "repo/dornell");
    // A link where the subfolder was is a failure that names the link, not a "changed" answer that
    // a second try could get past.
    EXPECT_EQ(write(token, {{"a.md", "a"}}, {}).dump(),
              R"({"kind":"failed","problem":{"kind":"link","ruta":"dornell"},"written":0})");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

    // Swapped after the write's own probe: the files go into the folder the
    // write holds, wherever it now is, never through the link.
    fs::remove(dir / "repo/dornell");
    // Puts the real folder back under its name, so that the next pick starts from a normal tree
    // and only the hook brings in the link.
    fs::rename(dir / "repo/old", dir / "repo/dornell");
    token = ready(dir / "repo", {"a.md", "sub/b.md"});
    // Runs once the write's probe has passed and before any file is made, the moment when opening
    // the destination again by name would lead into "elsewhere".
    set_export_race_hooks({[&] {
        fs::rename(dir / "repo/dornell", dir / "repo/moved");
        fs::create_directory_symlink(dir / "elsewhere", dir / "repo/dornell");
    }, {}});
    EXPECT_EQ(write(token, {{"a.md", "a"}, {"sub/b.md", "b"}}, {})["kind"], "done");
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    // "sub" did not exist before the write, so new folders too are made inside the held folder and
    // not looked up by path.
    EXPECT_EQ(contents(dir / "repo/moved/sub/b.md"), "b");
}

TEST_F(DornellExport, AFailureStopsTheWriteAfterTheFilesBeforeIt) {
    fs::create_directories(dir / "repo/dornell");
    // The write sorts these into a.md, a/x.md, b.md, which puts the failure in the middle: one
    // file before it and one after.
    const std::vector<ExportFile> files = {{"b.md", "b"}, {"a/x.md", "x"}, {"a.md", "a"}};
    const std::string token = ready(dir / "repo", paths_of(files));
    // Another program puts a file where the folder "a" is to be made.
    set_export_race_hooks({[&] { write_file(dir / "repo/dornell/a", "in the way"); }, {}});
    // "written" counts a.md, which stays on disk since finished files are not rolled back. The
    // problem names "a", the folder that could not be made, rather than a/x.md.
    EXPECT_EQ(write(token, files, {}).dump(), R"({"kind":"failed","problem":{"kind":"path","ruta":"dornell/a"},"written":1})");
    EXPECT_EQ(contents(dir / "repo/dornell/a.md"), "a");
    EXPECT_FALSE(fs::exists(dir / "repo/dornell/b.md"));
    // The session stays for another try.
    EXPECT_TRUE(sessions.holds(token));
}

TEST_F(DornellExport, ANameTakenBeforeTheRenameIsKeptAndReported) {
    fs::create_directories(dir / "repo/dornell");
    const std::string token = ready(dir / "repo", {"a.md"});
    // The file turns up after the probe saw the name free and just before the new file takes it,
    // so only a rename that refuses to overwrite can keep "theirs".
    set_export_race_hooks({{}, [&](std::string_view name) { write_file(dir / "repo/dornell" / std::string(name), "theirs"); }});
    EXPECT_EQ(write(token, {{"a.md", "ours"}}, {}).dump(),
              R"({"kind":"failed","problem":{"kind":"io","ruta":"dornell/a.md","motivo":"existe"},"written":0})");
    EXPECT_EQ(contents(dir / "repo/dornell/a.md"), "theirs");
    std::vector<std::string> left;
    // The text "ours" had already been prepared under another name; finding a.md alone shows that
    // the failed write cleared it away.
    for (const auto& entry : fs::directory_iterator(dir / "repo/dornell")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, (std::vector<std::string>{"a.md"}));
}

TEST_F(DornellExport, ManyPicksHoldOneSession) {
    fs::create_directories(dir / "repo");
    // Counts the process's open descriptors. The listing itself holds one open, but it does so in
    // both counts and cancels out.
    const auto before = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    std::string last;
    // Each pick has to release the folders of the one before. A single descriptor kept per pick
    // would already add about 200, well above the 64 allowed below.
    for (int i = 0; i < 200; ++i) last = ready(dir / "repo", {"a.md"});
    const auto after = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    // One pinned chain, not two hundred.
    EXPECT_LT(after - before, 64);
    EXPECT_TRUE(sessions.holds(last));
}

// As an unprivileged user, in a child: root may write anywhere.
TEST_F(DornellExport, AFolderTheUserMayNotWriteStopsAtTheFirstFile) {
    // This tree stands apart from dir because the child may run as another user and needs modes
    // set on each level. The process id keeps parallel runs from sharing it.
    const fs::path top = fs::temp_directory_path() / fmt::format("savrun-dornell-perm-{}", ::getpid());
    fs::create_directories(top / "repo/dornell");
    fs::permissions(top, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(top / "repo", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    // Nobody may write here, not even the owner, so the test also works when it does not start as
    // root. Reading and entering stay allowed, so the pick succeeds and the failure comes from the
    // write.
    fs::permissions(top / "repo/dornell", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it runs no destructors and does not carry on
    // with the remaining tests.
    if (child == 0) {
        ::close(out[0]);
        // The user id is changed last, because a process that has given up root can no longer
        // change its groups. If a step fails, exit code 3 makes the parent's status check fail.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        ExportSessions own;
        const Json picked = dornell_export_pick(own, (top / "repo").string(), {"a.md"});
        // A pick that fails is sent back as it is, so the parent's comparison shows the reason.
        const Json answer = picked["kind"] == "ready"
                                ? dornell_export_write(own, picked["token"], {{"a.md", "a"}}, {})
                                : picked;
        const std::string text = answer.dump();
        ssize_t ignored = ::write(out[1], text.data(), text.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(out[1]);
    std::string answer;
    char buffer[4096];
    // Reads until the child's end is closed. This ends only because the parent closed its own
    // writing end first; reading before waitpid also means the child cannot block on a full pipe.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Gives the owner write permission back so that remove_all can empty the folder. The clean-up
    // comes before the checks, because a failed ASSERT returns at once and would leave the tree
    // behind.
    fs::permissions(top / "repo/dornell", fs::perms::owner_all);
    fs::remove_all(top);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(answer, R"({"kind":"failed","problem":{"kind":"io","ruta":"dornell/a.md","motivo":"permiso"},"written":0})");
}

// A project whose contract names a migration file: the pick takes that file
// (and no other file of its kind), the export writes it, and the files read
// back are byte for byte the imported ones.
TEST_F(DornellExport, AMigrationFileImportsExportsAndReadsBackToTheSameDigest) {
    const std::string contract =
        R"({"schema_version":"pelmora.project/v1","id":"p","migration_paths":["migrations/001.sql"]})";
    write_file(dir / "origen/dornell/project.json", contract);
    write_file(dir / "origen/dornell/agents/a/prompt.md", "# A\n");
    write_file(dir / "origen/dornell/migrations/001.sql", "CREATE TABLE tareas (id integer primary key);\n");
    write_file(dir / "origen/dornell/migrations/002.sql", "-- not named by the contract\n");
    write_file(dir / "origen/dornell/notas.txt", "not a project file");

    const auto picked = dornell_pick_folder((dir / "origen").string());
    ASSERT_TRUE(picked) << picked.error();
    const Json& imported = (*picked)["files"];
    // 002.sql is missing because the contract does not name it, and notas.txt because of its
    // ending. Paths start below dornell/, and the order is the reader's.
    EXPECT_EQ(imported.dump(), Json::array({Json::array({"agents/a/prompt.md", "# A\n"}),
                                            Json::array({"migrations/001.sql",
                                                         "CREATE TABLE tareas (id integer primary key);\n"}),
                                            Json::array({"project.json", contract})})
                                   .dump());

    std::vector<ExportFile> files;
    for (const auto& pair : imported) files.push_back({pair[0], pair[1]});
    // Takes the list from the contract's text, the same text that is exported as project.json.
    const auto migrations = migration_paths_of(contract);
    fs::create_directories(dir / "destino");
    fs::create_directories(dir / "otro");
    // Without the migration list, a .sql file is refused like any other foreign ending.
    EXPECT_EQ(pick(dir / "destino", paths_of(files))["problem"].dump(),
              R"({"kind":"path","ruta":"dornell/migrations/001.sql"})");
    const Json ready = dornell_export_pick(sessions, (dir / "destino").string(), paths_of(files), migrations);
    ASSERT_EQ(ready["kind"], "ready") << ready.dump();
    const Json done = write(ready["token"], files, {});
    ASSERT_EQ(done["kind"], "done") << done.dump();
    const Json& read_back = done["readBack"]["files"];
    // The digest is taken over the dumped list, so equal digests mean the same paths, the same
    // texts and the same order.
    const auto digest = [](const Json& list) { return base::to_hex(platform::sha256_digest(list.dump())); };
    EXPECT_EQ(digest(read_back), digest(imported));
    EXPECT_EQ(contents(dir / "destino/dornell/migrations/001.sql"), "CREATE TABLE tareas (id integer primary key);\n");

    // The write takes the migration files from the contract it writes, not
    // from the check: without the contract the same path is refused.
    const Json again = dornell_export_pick(sessions, (dir / "otro").string(), {"migrations/001.sql"}, migrations);
    ASSERT_EQ(again["kind"], "ready") << again.dump();
    EXPECT_EQ(write(again["token"], {{"migrations/001.sql", "x"}}, {})["problem"].dump(),
              R"({"kind":"path","ruta":"dornell/migrations/001.sql"})");
}

TEST(DornellExportFiles, ObjectsOrPairsWithTextsOnly) {
    // Both shapes may stand in one list, and an unknown key such as "extra" is ignored.
    const auto read = read_export_files(Json::parse(R"([{"path":"a.md","text":"a","extra":1},["b.md","b"]])"));
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[1].path, "b.md");
    // In turn: not a list, no text, a pair too short, a path that is a number, a pair too long,
    // and an entry that is neither object nor pair.
    for (const char* bad : {R"({})", R"([{"path":"a.md"}])", R"([["a.md"]])", R"([{"path":1,"text":"a"}])",
                            R"([["a.md","b",3]])", R"([7])"})
        EXPECT_FALSE(read_export_files(Json::parse(bad))) << bad;
}

}  // namespace
}  // namespace savrun::skills::dornell
