#include "workspace/git_info.h"

#include <gtest/gtest.h>

#include "workspace/commands.h"
#include "workspace/git_fixture.h"
#include "workspace/git_queries.h"
#include "support/error_text.h"

namespace savrun::workspace {
namespace {

namespace fs = std::filesystem;
using savrun::testing::slurp;
using savrun::testing::write_file;

const std::string kNoRepo = R"({"repo":false,"branch":null,"main":null,"changed":0,"head":null})";

TEST(BranchName, FreeTextBecomesASafeBranchName) {
    struct Case {
        std::string typed;
        std::string name;
    } cases[] = {
        {"  Añadir: Ñandú Veloz ", "anadir-nandu-veloz"},
        {"ÀÁÄ ÈÉË ÌÍÏ ÒÓÖ ÙÚÜ àáä", "aaa-eee-iii-ooo-uuu-aaa"},
        {"a//b", "a/b"},
        {"a /-b", "a-b"},
        {"a-/b", "a-b"},
        {"--x--", "x"},
        {"/x/", "x"},
        {"Âçß", ""},
        {"übung ÂçßX", "ubung-x"},
        {"Straße", "stra-e"},
        {"\u0130stanbul", "i-stanbul"},
        {"\u212Aelvin", "kelvin"},
        {"\u3000espacio\u3000", "espacio"},
        {"Fix #12: ¿qué?", "fix-12-que"},
        {std::string(70, 'a'), std::string(60, 'a')},
        {std::string(59, 'a') + "-b", std::string(59, 'a')},
        {std::string(59, 'a') + "/b", std::string(59, 'a')},
    };
    for (const auto& c : cases) {
        auto name = branch_name_from_text(c.typed);
        if (c.name.empty()) {
            ASSERT_FALSE(name) << c.typed;
            continue;
        }
        ASSERT_TRUE(name) << c.typed;
        EXPECT_EQ(*name, c.name) << c.typed;
    }
    for (const char* punctuation : {"¡¿?!", " - / ", "", "   "}) {
        auto empty = branch_name_from_text(punctuation);
        ASSERT_FALSE(empty) << punctuation;
        EXPECT_EQ(empty.error().into_string(), "[GIT_BRANCH_EMPTY] Nombre de rama vacío");
    }
}

class GitInfoTest : public testing::GitTest {};

TEST_F(GitInfoTest, NoRepositoryOrNoCommitAnswersRepoFalse) {
    const auto repo = make_repo();
    fs::create_directories(repo / "sub");
    const auto fresh = make_repo("fresh", false);
    fs::create_directories(outside_.path() / "suelta");
    for (const auto& dir : {repo / "sub", fresh, outside_.path() / "suelta"}) {
        auto info = git_info(dir.string(), me_);
        ASSERT_TRUE(info) << dir << ": " << info.error().into_string();
        EXPECT_EQ(info->dump(), kNoRepo) << dir;
    }
    EXPECT_TRUE(hookless_left().empty());
}

TEST_F(GitInfoTest, CountsChangedEntriesButNeverTheProjectsOwnFolder) {
    const auto repo = make_repo();
    write_file(repo / ".savrun" / "adjuntos" / "a.txt", "x");
    auto alone = git_info(repo.string(), me_);
    ASSERT_TRUE(alone) << alone.error().into_string();
    const auto head = (*alone)["head"];
    ASSERT_TRUE(head.is_string());
    EXPECT_EQ(head.get<std::string>().size(), 40u);
    EXPECT_EQ(alone->dump(),
              R"({"repo":true,"branch":"main","main":"main","changed":0,"head":")" + head.get<std::string>() + R"("})");

    write_file(repo / "README", "cambiado\n");
    auto one = git_info(repo.string(), me_);
    ASSERT_TRUE(one);
    EXPECT_EQ((*one)["changed"], 1);

    // A rename to or from the project's folder is not counted either.
    git(repo, {"mv", "README", ".savrun/README"});
    auto renamed = git_info(repo.string(), me_);
    ASSERT_TRUE(renamed);
    EXPECT_EQ((*renamed)["changed"], 0);
    EXPECT_TRUE(hookless_left().empty());
}

TEST_F(GitInfoTest, MainIsOriginsHeadThenMainThenMaster) {
    const auto repo = make_repo();
    auto info = [&] {
        auto answer = git_info(repo.string(), me_);
        EXPECT_TRUE(answer) << answer.error().into_string();
        return answer ? (*answer)["main"] : nlohmann::ordered_json("error");
    };
    EXPECT_EQ(info(), "main");

    git(repo, {"branch", "-m", "main", "master"});
    EXPECT_EQ(info(), "master");
    git(repo, {"branch", "main"});
    EXPECT_EQ(info(), "main");

    git(repo, {"update-ref", "refs/remotes/origin/develop", "HEAD"});
    git(repo, {"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/develop"});
    EXPECT_EQ(info(), "develop");

    git(repo, {"switch", "-q", "--detach"});
    auto detached = git_info(repo.string(), me_);
    ASSERT_TRUE(detached);
    EXPECT_EQ((*detached)["branch"], nullptr);
    EXPECT_EQ((*detached)["main"], "develop");
    EXPECT_TRUE((*detached)["head"].is_string());

    git(repo, {"branch", "-m", "master", "trunk"});
    git(repo, {"branch", "-D", "main"});
    git(repo, {"symbolic-ref", "-d", "refs/remotes/origin/HEAD"});
    EXPECT_EQ(info(), nullptr);
}

TEST_F(GitInfoTest, BranchNamesTheStatusHeaderCannotTellApart) {
    const auto repo = make_repo();
    const auto branch = [&] {
        auto answer = git_info(repo.string(), me_);
        EXPECT_TRUE(answer) << answer.error().into_string();
        return answer ? (*answer)["branch"] : nlohmann::ordered_json("error");
    };
    logging_git();
    EXPECT_EQ(branch(), "main");
    // Opening (2), status and the main branch's two questions.
    EXPECT_EQ(git_calls().size(), 5u) << ::testing::PrintToString(git_calls());

    for (const char* name : {"(detached)", "refs/x", "(null)"}) {
        git(repo, {"switch", "-q", "-c", name});
        EXPECT_EQ(branch(), name);
        git(repo, {"switch", "-q", "main"});
    }
    git(repo, {"switch", "-q", "--detach"});
    EXPECT_EQ(branch(), nullptr);
    // HEAD pointing outside refs/heads names no branch.
    git(repo, {"update-ref", "refs/remotes/origin/x", "main"});
    git(repo, {"symbolic-ref", "HEAD", "refs/remotes/origin/x"});
    EXPECT_EQ(branch(), nullptr);
}

// Whether HEAD names anything decides "repo", whatever the object is and
// whether the status can run on it.
TEST_F(GitInfoTest, HeadNamingAnyObjectCountsAndAnUnbornOneDoesNot) {
    const auto repo = make_repo();
    write_file(repo / "README", "cambiado\n");
    const auto commit = git(repo, {"rev-parse", "HEAD"});
    const auto tree = git(repo, {"rev-parse", "HEAD^{tree}"});
    const struct {
        std::string head;
        std::string answer;
    } cases[] = {
        {commit, R"({"repo":true,"branch":null,"main":"main","changed":1,"head":")" + commit + R"("})"},
        {tree, R"({"repo":true,"branch":null,"main":"main","changed":1,"head":")" + tree + R"("})"},
        // No such object: the status fails, the rest still answers.
        {std::string(40, '1'),
         R"({"repo":true,"branch":null,"main":"main","changed":0,"head":")" + std::string(40, '1') + R"("})"},
        {"ref: refs/heads/nada", kNoRepo},
        {"ref: refs/heads/main", R"({"repo":true,"branch":"main","main":"main","changed":1,"head":")" + commit + R"("})"},
    };
    for (const auto& c : cases) {
        write_file(repo / ".git" / "HEAD", c.head + "\n");
        auto info = git_info(repo.string(), me_);
        ASSERT_TRUE(info) << c.head << ": " << info.error().into_string();
        EXPECT_EQ(info->dump(), c.answer) << c.head;
    }
    EXPECT_TRUE(hookless_left().empty());
}

TEST_F(GitInfoTest, SwitchCreatesABranchFromHeadOrSwitchesToAnExistingOne) {
    const auto repo = make_repo();
    const auto head = git(repo, {"rev-parse", "HEAD"});
    logging_git();

    auto created = git_switch(repo.string(), "  Añadir: Ñandú Veloz ", me_);
    ASSERT_TRUE(created) << created.error().into_string();
    EXPECT_EQ(*created, "anadir-nandu-veloz");
    EXPECT_EQ(git(repo, {"branch", "--show-current"}), "anadir-nandu-veloz");
    EXPECT_EQ(git(repo, {"rev-parse", "HEAD"}), head);

    auto back = git_switch(repo.string(), "MAIN", me_);
    ASSERT_TRUE(back) << back.error().into_string();
    EXPECT_EQ(*back, "main");
    EXPECT_EQ(git(repo, {"branch", "--show-current"}), "main");

    const auto calls = git_calls();
    const auto switches = std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
        return c.find(" switch ") != std::string::npos;
    });
    EXPECT_EQ(switches, 2);
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const std::string& c) { return c.ends_with(" switch -c anadir-nandu-veloz"); }));
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& c) { return c.ends_with(" switch main"); }));
    EXPECT_TRUE(hookless_left().empty());
}

TEST_F(GitInfoTest, SwitchFailuresAnswerTheirTexts) {
    const auto repo = make_repo();
    fs::create_directories(repo / "sub");

    auto empty = git_switch(repo.string(), "¡¿!?", me_);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().into_string(), "[GIT_BRANCH_EMPTY] Nombre de rama vacío");

    // Normalised names hardly ever fail git's own check; a git that refuses
    // every name shows how a refusal is answered.
    const auto bin = outside_.path() / "bin-estricto";
    write_file(bin / "git",
               "#!/bin/sh\ncase \"$*\" in *check-ref-format*) echo 'fatal: nope' >&2; exit 1;; esac\n"
               "exec /usr/bin/git \"$@\"\n",
               0755);
    {
        savrun::testing::ScopedEnv strict;
        strict.set("PATH", bin.string() + ":/usr/bin:/bin");
        auto refused = git_switch(repo.string(), "Rama Nueva", me_);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().code(), "GIT_BRANCH_NAME_INVALID");
        EXPECT_EQ(refused.error().message(), "«rama-nueva» no es un nombre de rama válido");
        EXPECT_EQ(refused.error().params(), (base::Params{{"nombre", "rama-nueva"}}));
    }
    EXPECT_EQ(git(repo, {"branch", "--list", "rama-nueva"}), "");

    for (const auto& dir : {repo / "sub", outside_.path()}) {
        auto not_repo = git_switch(dir.string(), "x", me_);
        ASSERT_FALSE(not_repo);
        EXPECT_TRUE(not_repo.error().is_plain());
        EXPECT_EQ(not_repo.error().into_string(), "La carpeta no es un repo de git");
    }

    // A switch git refuses: local changes the other branch would overwrite.
    git(repo, {"switch", "-q", "-c", "otra"});
    write_file(repo / "README", "en otra\n");
    git(repo, {"commit", "-q", "-am", "otra"});
    git(repo, {"switch", "-q", "main"});
    write_file(repo / "README", "sin guardar\n");
    auto refused = git_switch(repo.string(), "otra", me_);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_plain());
    EXPECT_EQ(refused.error().into_string(),
              "Your local changes to the following files would be overwritten by checkout:");
    EXPECT_EQ(git(repo, {"branch", "--show-current"}), "main");
    EXPECT_TRUE(hookless_left().empty());
}

TEST_F(GitInfoTest, QueriesAnswerTextNothingOrTheirErrors) {
    const auto repo = make_repo();
    write_file(repo / "vacio", "");
    write_file(repo / "crlf", "fin con espacio \r\n\r\n");
    write_file(repo / "binario", "\xff\xfe");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "archivos"});
    auto opened = open_git_repo(repo.string());
    ASSERT_TRUE(opened && opened->has_value());
    const auto& handle = **opened;

    EXPECT_EQ(git_query(handle, {"show", "HEAD:crlf"}).value(), std::optional<std::string>("fin con espacio "));
    EXPECT_EQ(git_query(handle, {"show", "HEAD:vacio"}).value(), std::optional<std::string>(""));
    EXPECT_EQ(git_query(handle, {"rev-parse", "--verify", "--quiet", "refs/heads/nada"}).value(), std::nullopt);
    auto required = git_query_required(handle, {"rev-parse", "--verify", "--quiet", "refs/heads/nada"});
    ASSERT_FALSE(required);
    EXPECT_EQ(required.error().into_string(), "[PR_QUERY_FAILED] No se pudo comprobar el estado del PR");
    auto binary = git_query(handle, {"show", "HEAD:binario"});
    ASSERT_FALSE(binary);
    EXPECT_EQ(binary.error().into_string(), "[PR_GIT_NOT_UTF8] Git no devolvió UTF-8");

    auto commit = resolve_commit(handle, "HEAD");
    ASSERT_TRUE(commit && *commit);
    EXPECT_EQ(**commit, git(repo, {"rev-parse", "HEAD"}));
    EXPECT_EQ(resolve_commit(handle, "no-existe").value(), std::nullopt);

    const auto fresh = make_repo("fresh", false);
    auto unborn = open_git_repo(fresh.string());
    ASSERT_TRUE(unborn && unborn->has_value());
    EXPECT_EQ(resolve_commit(**unborn, "HEAD").value(), std::nullopt);

    env_.set("PATH", (outside_.path() / "sin-git").string());
    auto cannot_run = git_query(handle, {"status"});
    ASSERT_FALSE(cannot_run);
    EXPECT_EQ(cannot_run.error().into_string(), "[PR_GIT_QUERY_FAILED] Falló la consulta de Git");
}

TEST(ParseCount, DecimalUnsigned64BitsWithOptionalPlus) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"+7", 7},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1a", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_count(c.text), c.value) << c.text;
    EXPECT_EQ(invalid_response_error().into_string(), "[PR_INVALID_RESPONSE] Respuesta no válida");
}

}  // namespace
}  // namespace savrun::workspace
