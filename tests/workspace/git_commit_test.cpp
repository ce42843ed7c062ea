#include "workspace/git_commit.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "workspace/commands.h"
#include "workspace/git_fixture.h"
#include "support/error_text.h"

namespace savrun::workspace {
namespace {

namespace fs = std::filesystem;
using savrun::testing::slurp;
using savrun::testing::write_file;

using Files = std::optional<std::vector<std::string>>;

const std::string kLockHint =
    " — hay otro git abierto en el proyecto (archivo `.git/index.lock`): ciérralo o bórralo si quedó huérfano";
const std::string kIdentityHint =
    " — git no sabe quién eres: corre `git config --global user.name \"Tu nombre\"` y "
    "`git config --global user.email \"tu@correo.com\"`";

TEST(PathspecBatches, AtMost8192BytesCountingOneMorePerSpec) {
    const std::string a(4095, 'a');  // 4096 with its separator
    EXPECT_EQ(pathspec_batches({a, a, "b"}), (std::vector<std::vector<std::string>>{{a, a}, {"b"}}));
    const std::string huge(9000, 'h');
    EXPECT_EQ(pathspec_batches({"x", huge, "y"}),
              (std::vector<std::vector<std::string>>{{"x"}, {huge}, {"y"}}));
    EXPECT_TRUE(pathspec_batches({}).empty());
}

TEST(AddGitHint, NamesTheCausesTheUserCanFix) {
    struct Case {
        std::string text;
        std::string details;
        std::string hint;
    } cases[] = {
        {"Author identity unknown", "\n*** Please tell me who you are.\n", kIdentityHint},
        {"empty ident name (for <a@b>) not allowed", "", kIdentityHint},
        {"unable to auto-detect email address (got 'root@x.(none)')", "", kIdentityHint},
        {"gpg failed to sign the data", "",
         " — tu git firma los commits (`commit.gpgsign`) y la firma falló aquí; Savrun no puede pedirte la clave. "
         "Haz el commit tú o ajusta la firma"},
        {"failed to write commit object", "error: cannot SIGN", " — tu git firma los commits (`commit.gpgsign`) y la "
                                                                  "firma falló aquí; Savrun no puede pedirte la clave. "
                                                                  "Haz el commit tú o ajusta la firma"},
        {"detected dubious ownership in repository at '/x'", "",
         " — git no confía en esta carpeta (dueño distinto): corre `git config --global --add safe.directory "
         "<carpeta>`"},
        {"/p/.git/index.lock: File exists (os error 17)", "", kLockHint},
        {"failed to write commit object", "", ""},
        {"nothing to see", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(add_git_hint(c.text, c.details), c.text + c.hint) << c.text;
}

TEST(LiteralPathspec, UtfEightPathsOnly) {
    EXPECT_EQ(literal_pathspec("").value(), ":(literal)");
    EXPECT_EQ(literal_pathspec("a b/ñ*").value(), ":(literal)a b/ñ*");
    EXPECT_EQ(literal_pathspec("a\xff").error().into_string(), "[GIT_PATH_NOT_UTF8] Git devolvió una ruta que no es UTF-8");
}

class CommitTest : public testing::GitTest {
protected:
    // A repository with src/a.txt, b.txt, c.txt and d.txt committed.
    fs::path repo_with_files() {
        const auto dir = make_repo();
        for (const char* file : {"src/a.txt", "b.txt", "c.txt", "d.txt"}) write_file(dir / file, "v1\n");
        git(dir, {"add", "."});
        git(dir, {"commit", "-q", "-m", "archivos"});
        return dir;
    }
    std::vector<std::string> private_indexes(const fs::path& dir) const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(dir / ".git"))
            if (entry.path().filename().string().starts_with(kPrivateIndexPrefix))
                out.push_back(entry.path().filename().string());
        return out;
    }
    std::string committed_names(const fs::path& dir) { return git(dir, {"show", "--name-status", "--format=", "HEAD"}); }
    std::string blob_of(const fs::path& dir, const std::string& content) {
        write_file(outside_.path() / "blob", content);
        return git(dir, {"hash-object", (outside_.path() / "blob").string()});
    }
};

TEST_F(CommitTest, AnEmptyListAnswersNullAndRunsNoGitAfterTheOpening) {
    const auto dir = repo_with_files();
    write_file(dir / "b.txt", "v2\n");
    logging_git();
    auto answer = git_commit(dir.string(), "m", std::vector<std::string>{}, me_);
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_TRUE(answer->is_null());
    const auto calls = git_calls();
    ASSERT_EQ(calls.size(), 2u) << ::testing::PrintToString(calls);
    EXPECT_TRUE(calls[0].ends_with(" rev-parse --show-toplevel"));
    EXPECT_TRUE(calls[1].ends_with(" config --list --show-scope -z"));
    for (const auto& call : calls) {
        EXPECT_TRUE(call.starts_with("--no-pager -c core.hooksPath=")) << call;
        EXPECT_NE(call.find(" -c core.fsmonitor=false "), std::string::npos) << call;
    }
}

TEST_F(CommitTest, FilesThatAreMissingOrIgnoredOrUnchangedAnswerNull) {
    const auto dir = repo_with_files();
    write_file(dir / ".gitignore", "ignorado.txt\n");
    git(dir, {"add", ".gitignore"});
    git(dir, {"commit", "-q", "-m", "ignore"});
    write_file(dir / "ignorado.txt", "x");
    write_file(dir / "b.txt", "staged\n");
    git(dir, {"add", "b.txt"});
    const auto head = git(dir, {"rev-parse", "HEAD"});
    for (const Files& files : {Files{{"no-existe.txt", "ignorado.txt"}}, Files{{"c.txt"}}}) {
        auto answer = git_commit(dir.string(), "m", files, me_);
        ASSERT_TRUE(answer) << answer.error().into_string();
        EXPECT_TRUE(answer->is_null());
    }
    EXPECT_EQ(git(dir, {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(git(dir, {"diff", "--cached", "--name-only"}), "b.txt");
    EXPECT_TRUE(private_indexes(dir).empty());
}

TEST_F(CommitTest, OnlyTheChosenFileIsCommittedAndTheUsersStagingStays) {
    const auto dir = repo_with_files();
    write_file(dir / "src" / "a.txt", "v2\n");
    write_file(dir / "b.txt", "staged\n");
    git(dir, {"add", "b.txt"});
    write_file(dir / "c.txt", "modified\n");

    auto answer = git_commit(dir.string(), "solo a", std::vector<std::string>{"src/a.txt"}, me_);
    ASSERT_TRUE(answer) << answer.error().into_string();
    ASSERT_TRUE(answer->is_string());
    EXPECT_EQ(answer->get<std::string>(), git(dir, {"rev-parse", "--short", "HEAD"}));
    EXPECT_EQ(git(dir, {"log", "-1", "--format=%s"}), "solo a");
    EXPECT_EQ(committed_names(dir), "M\tsrc/a.txt");
    EXPECT_EQ(git(dir, {"diff", "--cached", "--name-only"}), "b.txt");
    EXPECT_EQ(git(dir, {"diff", "--name-only"}), "c.txt");
    EXPECT_EQ(git(dir, {"status", "--porcelain", "--", "src"}), "");
    EXPECT_TRUE(private_indexes(dir).empty());
    EXPECT_TRUE(hookless_left().empty());
}

TEST_F(CommitTest, ATrackedFileDeletedFromTheDiskIsCommittedAsADeletion) {
    const auto dir = repo_with_files();
    fs::remove(dir / "d.txt");
    auto answer = git_commit(dir.string(), "borra d", std::vector<std::string>{"d.txt"}, me_);
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_EQ(committed_names(dir), "D\td.txt");
    EXPECT_EQ(git(dir, {"status", "--porcelain"}), "");
}

TEST_F(CommitTest, TheProjectsFolderSubmodulesAndNestedRepositoriesAreNeverCommitted) {
    const auto sub = make_repo("sub");
    const auto dir = repo_with_files();
    git(dir, {"submodule", "add", "-q", sub.string(), "modulo"});
    git(dir, {"commit", "-q", "-m", "modulo"});
    git(dir / "modulo", {"commit", "-q", "--allow-empty", "-m", "avanza"});
    write_file(dir / ".savrun" / "brief.md", "b");
    make_repo("repo/anidado");
    write_file(dir / "nuevo.txt", "n");
    write_file(dir / "c.txt", "v2\n");

    auto answer = git_commit(dir.string(), "todo", std::nullopt, me_);
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_EQ(committed_names(dir), "M\tc.txt\nA\tnuevo.txt");

    // Named explicitly, they are left out all the same.
    auto named = git_commit(dir.string(), "nombrados", std::vector<std::string>{"modulo", ".savrun/brief.md"}, me_);
    ASSERT_TRUE(named) << named.error().into_string();
    EXPECT_TRUE(named->is_null());
    EXPECT_EQ(git(dir, {"log", "-1", "--format=%s"}), "todo");
}

TEST_F(CommitTest, BadPathsAreRefusedAndNothingIsWritten) {
    const auto dir = repo_with_files();
    write_file(dir / "src" / "a.txt", "v2\n");
    const auto head = git(dir, {"rev-parse", "HEAD"});
    const auto index = slurp(dir / ".git" / "index");
    for (const std::string& bad : {std::string(":x"), std::string("a\0b", 3)}) {
        auto answer = git_commit(dir.string(), "m", std::vector<std::string>{"src/a.txt", bad}, me_);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code(), "GIT_COMMIT_PATH_INVALID");
        EXPECT_EQ(answer.error().message(), "Ruta inválida para el commit: " + bad);
        EXPECT_EQ(answer.error().params(), (base::Params{{"archivo", bad}}));
    }
    EXPECT_EQ(git(dir, {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(slurp(dir / ".git" / "index"), index);
    EXPECT_TRUE(private_indexes(dir).empty());
}

TEST_F(CommitTest, AnExistingIndexLockStopsTheCommitAndIsLeftToItsOwner) {
    const auto dir = repo_with_files();
    write_file(dir / "src" / "a.txt", "v2\n");
    write_file(dir / ".git" / "index.lock", "otro git");
    const auto head = git(dir, {"rev-parse", "HEAD"});
    auto answer = git_commit(dir.string(), "m", std::nullopt, me_);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is_plain());
    EXPECT_EQ(answer.error().into_string(),
              (dir / ".git" / "index.lock").string() + ": File exists (os error 17)" + kLockHint);
    EXPECT_EQ(git(dir, {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(slurp(dir / ".git" / "index.lock"), "otro git");
    EXPECT_TRUE(private_indexes(dir).empty());
}

TEST_F(CommitTest, AnIndexThatIsNotARegularFileIsRefusedAndNothingIsCommitted) {
    const std::function<void(const fs::path&)> make_index[] = {
        [](const fs::path& index) { fs::create_directory(index); },
        [](const fs::path& index) { fs::create_symlink(index.parent_path() / "HEAD", index); },
    };
    for (const auto& make : make_index) {
        const auto dir = repo_with_files();
        write_file(dir / "src" / "a.txt", "v2\n");
        const auto head = git(dir, {"rev-parse", "HEAD"});
        fs::remove(dir / ".git" / "index");
        make(dir / ".git" / "index");
        auto answer = git_commit(dir.string(), "m", std::nullopt, me_);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().code(), "GIT_INDEX_UNREADABLE");
        EXPECT_EQ(answer.error().message(), "No se pudo leer el índice de git: no es un archivo normal");
        EXPECT_EQ(answer.error().params(), (base::Params{{"motivo", "no es un archivo normal"}}));
        EXPECT_EQ(git(dir, {"rev-parse", "HEAD"}), head);
        EXPECT_FALSE(fs::exists(dir / ".git" / "index.lock"));
        EXPECT_TRUE(private_indexes(dir).empty());
        fs::remove_all(dir);
    }
}

TEST_F(CommitTest, HeadMovedInEveryAttemptCommitsNothing) {
    const auto dir = repo_with_files();
    write_file(dir / "src" / "a.txt", "v2\n");
    int attempts = 0;
    CommitSeam seam{[&](int attempt) {
        EXPECT_EQ(attempt, ++attempts);
        git(dir, {"commit", "-q", "--allow-empty", "-m", "otro " + std::to_string(attempt)});
    }};
    auto answer = git_commit(dir.string(), "mio", std::nullopt, me_, seam);
    ASSERT_FALSE(answer) << answer->dump() << " attempts " << attempts;
    EXPECT_EQ(answer.error().into_string(),
              "[GIT_HEAD_MOVED] Otro git guardó commits mientras Savrun preparaba el suyo; no se guardó nada. "
              "Vuelve a intentarlo.");
    EXPECT_EQ(attempts, 3);
    EXPECT_EQ(git(dir, {"log", "-1", "--format=%s"}), "otro 3");
    EXPECT_EQ(git(dir, {"diff", "--name-only"}), "src/a.txt");
    EXPECT_FALSE(fs::exists(dir / ".git" / "index.lock"));
    EXPECT_TRUE(private_indexes(dir).empty());
}

TEST_F(CommitTest, HeadMovedOnceIsSeenAndTheNextAttemptCommits) {
    const auto dir = repo_with_files();
    write_file(dir / "src" / "a.txt", "v2\n");
    CommitSeam seam{[&](int attempt) {
        if (attempt == 1) git(dir, {"commit", "-q", "--allow-empty", "-m", "otro"});
    }};
    auto answer = git_commit(dir.string(), "mio", std::nullopt, me_, seam);
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_EQ(git(dir, {"log", "-2", "--format=%s"}), "mio\notro");
    EXPECT_EQ(git(dir, {"status", "--porcelain"}), "");
}

TEST_F(CommitTest, APathTheUserRestagesMeanwhileKeepsTheUsersEntry) {
    const auto dir = repo_with_files();
    write_file(dir / "src" / "a.txt", "v2\n");
    write_file(dir / "b.txt", "v2\n");
    CommitSeam seam{[&](int) {
        write_file(dir / "src" / "a.txt", "v3\n");
        git(dir, {"add", "src/a.txt"});
        write_file(dir / "src" / "a.txt", "v4\n");
    }};
    auto answer = git_commit(dir.string(), "m", std::vector<std::string>{"src/a.txt", "b.txt"}, me_, seam);
    ASSERT_TRUE(answer) << answer.error().into_string();
    // The user's own entry stays; the other committed path follows the commit.
    EXPECT_EQ(git(dir, {"rev-parse", ":src/a.txt"}), blob_of(dir, "v3\n"));
    EXPECT_NE(git(dir, {"rev-parse", ":src/a.txt"}), git(dir, {"rev-parse", "HEAD:src/a.txt"}));
    EXPECT_EQ(git(dir, {"rev-parse", "HEAD:b.txt"}), blob_of(dir, "v2\n"));
    EXPECT_EQ(git(dir, {"rev-parse", ":b.txt"}), git(dir, {"rev-parse", "HEAD:b.txt"}));
}

std::int64_t mtime_seconds(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : -1;
}

// git trusts an entry's file times only while the index file is newer than
// them; an edit of the same size in the same second as the user's index is
// found by content. The private copies must not hide such an edit.
TEST_F(CommitTest, AnEditInTheSameSecondAsTheUsersIndexIsCommitted) {
    for (int round = 0; round < 5; ++round) {
        const auto dir = make_repo("r" + std::to_string(round));
        write_file(dir / "a.txt", "v1\n");
        git(dir, {"add", "a.txt"});
        git(dir, {"commit", "-q", "-m", "a"});
        write_file(dir / "a.txt", "v2\n");
        if (mtime_seconds(dir / "a.txt") != mtime_seconds(dir / ".git" / "index")) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));

        auto answer = git_commit(dir.string(), "v2", std::vector<std::string>{"a.txt"}, me_);
        ASSERT_TRUE(answer) << answer.error().into_string();
        ASSERT_TRUE(answer->is_string()) << answer->dump();
        EXPECT_EQ(git(dir, {"show", "HEAD:a.txt"}), "v2");
        EXPECT_EQ(git(dir, {"status", "--porcelain"}), "");
        return;
    }
    GTEST_SKIP() << "the machine never wrote the file and the index in the same second";
}

TEST_F(CommitTest, AMissingAuthorAnswersGitsMessageAndTheHint) {
    const auto dir = repo_with_files();
    write_file(dir / "c.txt", "v2\n");
    write_file(home_.path() / ".gitconfig", "[user]\n\tuseConfigOnly = true\n");
    const auto head = git(dir, {"rev-parse", "HEAD"});
    auto answer = git_commit(dir.string(), "m", std::nullopt, me_);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is_plain());
    EXPECT_EQ(answer.error().into_string(), "Author identity unknown" + kIdentityHint);
    EXPECT_EQ(git(dir, {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(git(dir, {"diff", "--name-only"}), "c.txt");
    EXPECT_TRUE(private_indexes(dir).empty());
}

TEST_F(CommitTest, TheFirstCommitOfARepositoryWithoutIndex) {
    const auto dir = make_repo("nuevo", false);
    write_file(dir / "a.txt", "a");
    write_file(dir / "b.txt", "b");
    ASSERT_FALSE(fs::exists(dir / ".git" / "index"));
    auto answer = git_commit(dir.string(), "primero", std::vector<std::string>{"a.txt"}, me_);
    ASSERT_TRUE(answer) << answer.error().into_string();
    EXPECT_EQ(committed_names(dir), "A\ta.txt");
    EXPECT_EQ(git(dir, {"status", "--porcelain"}), "?? b.txt");
}

TEST_F(CommitTest, OldPrivateIndexLeftoversAreRemoved) {
    const auto dir = repo_with_files();
    write_file(dir / "c.txt", "v2\n");
    const auto git_dir = dir / ".git";
    const auto now = fs::file_time_type::clock::now();
    write_file(git_dir / "index.savrun-00000000000000aa", "viejo");
    fs::last_write_time(git_dir / "index.savrun-00000000000000aa", now - std::chrono::hours(2));
    write_file(git_dir / "index.savrun-00000000000000bb.lock", "viejo");
    fs::last_write_time(git_dir / "index.savrun-00000000000000bb.lock", now - std::chrono::hours(2));
    write_file(git_dir / "index.savrun-00000000000000cc", "reciente");
    fs::last_write_time(git_dir / "index.savrun-00000000000000cc", now - std::chrono::minutes(59));
    fs::create_directory(git_dir / "index.savrun-carpeta");
    fs::last_write_time(git_dir / "index.savrun-carpeta", now - std::chrono::hours(2));

    auto answer = git_commit(dir.string(), "m", std::nullopt, me_);
    ASSERT_TRUE(answer) << answer.error().into_string();
    auto left = private_indexes(dir);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"index.savrun-00000000000000cc", "index.savrun-carpeta"}));
}

TEST_F(CommitTest, AnotherAccountsIdentityStartsNoGit) {
    const auto dir = repo_with_files();
    write_file(dir / "c.txt", "v2\n");
    logging_git();
    const core::Identity other{savrun::testing::kTestOther, me_.generation};
    const core::Identity older{me_.user_id, me_.generation + 1};
    for (const auto& identity : {other, older}) {
        const std::vector<Result<nlohmann::ordered_json>> answers = {
            git_info(dir.string(), identity),
            git_switch(dir.string(), "x", identity),
            git_snapshot(dir.string(), identity),
            git_changes(dir.string(), "{}", identity),
            git_commit(dir.string(), "m", std::nullopt, identity),
        };
        for (const auto& answer : answers) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().into_string(), savrun::testing::kIdentityChangedText);
        }
    }
    EXPECT_TRUE(git_calls().empty());
    (void)core::set_current_account(std::nullopt);
    auto signed_out = git_info(dir.string(), std::nullopt);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().into_string(), savrun::testing::kAccountRequiredText);
    EXPECT_TRUE(git_calls().empty());
}

TEST_F(CommitTest, ASwitchOfAccountDuringACommitAnswersIdentityChangedAndTheCommitStays) {
    const auto dir = repo_with_files();
    write_file(dir / "c.txt", "v2\n");
    CommitSeam seam{[](int) {
        std::thread([] { ASSERT_TRUE(core::set_current_account(std::string(savrun::testing::kTestOther))); }).join();
    }};
    auto answer = git_commit(dir.string(), "hecho", std::nullopt, me_, seam);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().into_string(), savrun::testing::kIdentityChangedText);
    EXPECT_EQ(git(dir, {"log", "-1", "--format=%s"}), "hecho");
    EXPECT_EQ(git(dir, {"status", "--porcelain"}), "");
}

TEST_F(CommitTest, NotARepositoryIsThePlainText) {
    fs::create_directories(outside_.path() / "suelta");
    auto answer = git_commit((outside_.path() / "suelta").string(), "m", std::nullopt, me_);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().is_plain());
    EXPECT_EQ(answer.error().into_string(), "La carpeta no es un repo de git");
    EXPECT_TRUE(hookless_left().empty());
}

}  // namespace
}  // namespace savrun::workspace
