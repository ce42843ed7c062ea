/*
 * Checks pr_status and the address, path and text helpers used around it. The helper tests are
 * plain input and output tables. The PrStatusTest cases build a real repository with make_pr_repo,
 * set the fake gh's answers with configure_gh, call pr_status and compare the JSON answer and,
 * where it matters, the recorded gh calls. Recordings pile up within a test, so a case that
 * asserts the calls of one later query removes gh-calls.jsonl first.
 */
#include "workspace/pr_status.h"

#include <gtest/gtest.h>

#include "workspace/commands.h"
#include "workspace/pr_fixture.h"

namespace savrun::workspace {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using savrun::testing::write_file;

// One trailing ".git" is cut and the rest must be owner/name: "n.git.git" gives "n.git", while
// "o/.git" is refused because it would leave an empty name. A second line refuses the whole text,
// even though its first line alone would pass.
TEST(GithubRepoOf, OnlyPlainGithubAddresses) {
    const struct {
        std::string origin;
        std::optional<std::string> repo;
    } cases[] = {
        {"https://github.com/o/n.git", "o/n"},
        {"git@github.com:o/n.git", "o/n"},
        {"ssh://git@github.com/o/n", "o/n"},
        {"https://github.com/o/n", "o/n"},
        {"https://github.com/o/n.git.git", "o/n.git"},
        {"https://github.com/o/n/", std::nullopt},
        {"https://github.com/o/.git", std::nullopt},
        {"HTTPS://github.com/o/n", std::nullopt},
        {"https://github.com/o/n.git\nhttps://github.com/p/m.git", std::nullopt},
        {"https://gitlab.com/o/n.git", std::nullopt},
        {"https://github.com/o", std::nullopt},
        {"https://github.com/../n", std::nullopt},
        {"https://github.com/o/n m", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(github_repo_of(c.origin), c.repo) << c.origin;
}

// The first path must be the second one or lie under it. "/a/Projects" begins with the letters of
// "/a/Proj" but is another folder, so a plain prefix test would wrongly accept it.
TEST(PathWithin, ComponentsCompareWithoutAsciiCase) {
    EXPECT_TRUE(path_within("/a/Proj", "/a/proj"));
    EXPECT_TRUE(path_within("/a/proj/x", "/a/proj"));
    EXPECT_TRUE(path_within("/a/proj", "/a/proj/"));
    EXPECT_FALSE(path_within("/a/Projects", "/a/Proj"));
    EXPECT_FALSE(path_within("/a", "/a/proj"));
}

TEST(SuggestPrText, TitleBodyAndEscapes) {
    // The lengths are given because the records are separated by NUL bytes. They also count the
    // literal's own closing NUL (45 written bytes and 1 here, 20 and 1 for the files), so both
    // lists end in an empty record that must not become a bullet.
    const std::string log = std::string("Arreglo *negrita* y [enlace]\tcon tab\0segundo\0", 46);
    const auto text = suggest_pr_text(log, std::string("b.txt\0a_b.txt\0b.txt\0", 21));
    // The title is the first record with its tab turned into a space and no Markdown escapes,
    // which appear in the body alone. The file list is sorted and b.txt, given twice, is listed
    // once.
    EXPECT_EQ(text.title, "Arreglo *negrita* y [enlace] con tab");
    EXPECT_EQ(text.body,
              "## Cambios\n- Arreglo \\*negrita\\* y \\[enlace\\] con tab\n- segundo\n\n## Archivos\n- a\\_b.txt\n- b.txt\n");

    std::string files;
    // The leading zero keeps name order equal to number order: f00 to f29 fill the thirty listed
    // places and f30 is counted in "y 1 más".
    for (int i = 0; i < 31; ++i) files += "f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + std::string(1, '\0');
    const auto many = suggest_pr_text(std::string("uno\0", 4), files);
    EXPECT_NE(many.body.find("- f29\n- y 1 más\n"), std::string::npos) << many.body;
    EXPECT_EQ(many.body.find("- f30"), std::string::npos);

    // No commits means no suggestion at all, even with files at hand. With a commit but no files,
    // the "Archivos" heading stays with nothing under it.
    const auto none = suggest_pr_text("", files);
    EXPECT_EQ(none.title, "");
    EXPECT_EQ(none.body, "");
    EXPECT_EQ(suggest_pr_text(std::string("s\0", 2), "").body, "## Cambios\n- s\n\n## Archivos\n");
    // Outer spaces are trimmed, and a backslash in the text is doubled; left single, it could
    // escape the character after it.
    EXPECT_EQ(escape_markdown(" a\\b`c<d>#e!f|g_ "), "a\\\\b\\`c\\<d\\>\\#e\\!f\\|g\\_");
}

class PrStatusTest : public testing::PrTest {
protected:
    Result<ordered_json> status(const fs::path& dir) { return pr_status(dir.string(), me_, places_); }
    // GoogleTest's ASSERT macros need a void function, so a failure is recorded with EXPECT and a
    // null JSON value is returned instead of reading a Result that holds an error.
    ordered_json status_ok(const fs::path& dir) {
        auto answer = status(dir);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error().into_string());
        return answer ? *answer : ordered_json();
    }
};

// With main absent from the remote, the base has to come from the local branch, and feat's two
// commits still count as ahead.
TEST_F(PrStatusTest, BranchAheadOfALocalOnlyMain) {
    const auto repo = make_pr_repo(2, true);
    const auto answer = status_ok(repo);
    // Comparing the dumped text of ordered_json checks the order of the keys as well as their
    // values.
    EXPECT_EQ(answer.dump(),
              ordered_json({{"gh", "listo"},
                            {"github", true},
                            {"branch", "feat"},
                            {"base", "main"},
                            {"onBase", false},
                            {"ahead", 2},
                            {"pushed", false},
                            {"existing", nullptr},
                            {"suggestedTitle", "cambio 2"},
                            {"suggestedBody", "## Cambios\n- cambio 2\n- cambio 1\n\n## Archivos\n- f1\n- f2\n"}})
                  .dump());
    EXPECT_EQ(gh_commands(), (std::vector<std::string>{"auth status", "pr view", "pr list"}));
    const auto calls = gh_calls();
    EXPECT_EQ(calls[0]["args"], nlohmann::json({"auth", "status", "--hostname", "github.com"}));
    EXPECT_EQ(calls[0]["GH_HOST"], "github.com");
    EXPECT_EQ(calls[0]["GH_REPO"], "");
    EXPECT_EQ(calls[0]["GH_PAGER"], "");
    EXPECT_EQ(calls[0]["PATH"], tools_.string() + ":/usr/bin:/bin");
    // The "--" ends the options, so a branch name that starts with a dash cannot be taken for one.
    EXPECT_EQ(calls[1]["args"], nlohmann::json({"pr", "view", "--repo", "owner/name", "--json", "url,number,state", "--",
                                                "feat"}));
    // A limit of 2 is enough to tell a single open pull request from an ambiguous answer, which
    // ExistingPullRequests expects to be refused.
    EXPECT_EQ(calls[2]["args"], nlohmann::json({"pr", "list", "--repo", "owner/name", "--head", "feat", "--state",
                                                "open", "--limit", "2", "--json", "url,number,state"}));
}

TEST_F(PrStatusTest, GhReadiness) {
    const auto repo = make_pr_repo();
    // gh missing: no gh process, the git part complete.
    auto no_gh = places_;
    no_gh.gh.clear();
    auto absent = pr_status(repo.string(), me_, no_gh);
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_EQ((*absent)["gh"], "ausente");
    EXPECT_EQ((*absent)["existing"], nullptr);
    EXPECT_EQ((*absent)["ahead"], 2);
    EXPECT_EQ((*absent)["suggestedTitle"], "cambio 2");
    EXPECT_TRUE(gh_calls().empty());

    for (int code : {1, 4}) {
        // Removing a file that does not exist is no error, which the first round relies on: no gh
        // process has run yet.
        fs::remove(tools_ / "gh-calls.jsonl");
        configure_gh({{"auth", code}});
        EXPECT_EQ(status_ok(repo)["gh"], "sin-sesion") << code;
        EXPECT_EQ(gh_commands(), std::vector<std::string>{"auth status"});
    }
    // Exit codes 1 and 4 are read as "no session" and still give an answer; 2 fails the whole
    // query.
    configure_gh({{"auth", 2}});
    auto failed = status(repo);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().into_string(), "[PR_QUERY_FAILED] No se pudo comprobar el estado del PR");
}

TEST_F(PrStatusTest, GitOnlyFromAKnownFolder) {
    const auto repo = make_pr_repo();
    const std::string missing = "[PR_GIT_MISSING] Instala Git en una ubicación conocida";
    auto none = places_;
    none.git.clear();
    EXPECT_EQ(pr_status(repo.string(), me_, none).error().into_string(), missing);

    // A git inside the project is never used.
    auto inside = places_;
    fs::create_directories(repo / "bin");
    fs::copy_file(tools_ / "git", repo / "bin" / "git");
    // The owner is right here, so the refusal can come only from the folder lying inside the
    // project.
    inside.git = {{(repo / "bin").string(), platform::own_user_id()}};
    EXPECT_EQ(pr_status(repo.string(), me_, inside).error().into_string(), missing);

    // Another owner, or a folder others may write to.
    auto other_owner = places_;
    other_owner.git[0].owner = platform::own_user_id() + 1;
    EXPECT_EQ(pr_status(repo.string(), me_, other_owner).error().into_string(), missing);
    ::chmod(tools_.c_str(), 0775);
    EXPECT_EQ(status(repo).error().into_string(), missing);
    ::chmod(tools_.c_str(), 0755);

    // A link out of the folder is refused: its canonical file lies elsewhere.
    const auto linked = outside_.path() / "linked";
    fs::create_directories(linked);
    fs::create_symlink(tools_ / "git", linked / "git");
    auto via_link = places_;
    via_link.git = {{linked.string(), platform::own_user_id()}};
    EXPECT_EQ(pr_status(repo.string(), me_, via_link).error().into_string(), missing);

    // Never along PATH, and no per-user folder for git.
    for (const auto& folder : default_tool_places().git) EXPECT_EQ(folder.owner, 0u) << folder.path;
    EXPECT_EQ(default_tool_places().gh.back().path.ends_with("/.local/bin"), true);
}

TEST_F(PrStatusTest, ExistingPullRequests) {
    const auto repo = make_pr_repo();
    const auto pr7 = R"({"number":7,"state":"OPEN","url":"https://github.com/owner/name/pull/7"})";
    // The fake replies with number first and url last; the answer must carry url, number, state,
    // so it is rebuilt and not passed through.
    configure_gh({{"view", {{"exit", 0}, {"out", std::string(pr7) + "\n"}}}});
    EXPECT_EQ(status_ok(repo)["existing"].dump(),
              R"({"url":"https://github.com/owner/name/pull/7","number":7,"state":"OPEN"})");

    // A merged one found by name: the list decides.
    configure_gh({{"view",
                   {{"exit", 0}, {"out", R"({"number":3,"state":"MERGED","url":"https://github.com/owner/name/pull/3"})"}}}});
    EXPECT_EQ(status_ok(repo)["existing"], nullptr);

    const std::string invalid = "[PR_INVALID_RESPONSE] Respuesta no válida";
    // Two open pull requests for one branch are refused, not settled by taking the first.
    // configure_gh replaces the whole configuration, so the earlier "view" answer is gone.
    configure_gh({{"list", {{"out", "[" + std::string(pr7) + "," + pr7 + "]"}}}});
    EXPECT_EQ(status(repo).error().into_string(), invalid);
    configure_gh({{"list", {{"out", R"([{"number":7,"state":"OPEN","url":"https://github.com/other/name/pull/7"}])"}}}});
    EXPECT_EQ(status(repo).error().into_string(), invalid);
    configure_gh({{"view", {{"exit", 0}, {"out", "no es json"}}}});
    EXPECT_EQ(status(repo).error().into_string(), invalid);
}

// gh pr view takes a number as well as a branch, so "123" or "#45" would name a pull request. For
// such branches the view step is skipped.
TEST_F(PrStatusTest, DigitBranchesAskOnlyTheList) {
    const auto repo = make_pr_repo();
    for (const char* name : {"123", "#45"}) {
        fs::remove(tools_ / "gh-calls.jsonl");
        git(repo, {"checkout", "-q", "-b", name});
        EXPECT_EQ(status_ok(repo)["branch"], name);
        EXPECT_EQ(gh_commands(), (std::vector<std::string>{"auth status", "pr list"})) << name;
    }
}

TEST_F(PrStatusTest, PushedOnBaseAndDetached) {
    const auto repo = make_pr_repo();
    git(repo, {"-c", "url." + bare_.string() + ".insteadOf=" + testing::kOrigin, "push", "-q", "-u", "origin", "feat"});
    EXPECT_EQ(status_ok(repo)["pushed"], true);
    // This commit makes the remote copy stale, and it is also the third one counted by the
    // detached check below (2 + 1 = 3).
    write_file(repo / "g", "g\n");
    git(repo, {"add", "g"});
    git(repo, {"commit", "-q", "-m", "sin publicar"});
    EXPECT_EQ(status_ok(repo)["pushed"], false);

    git(repo, {"checkout", "-q", "main"});
    const auto on_base = status_ok(repo);
    EXPECT_EQ(on_base["onBase"], true);
    EXPECT_EQ(on_base["ahead"], 0);
    EXPECT_EQ(on_base["suggestedTitle"], "");

    // A detached HEAD has no branch name to look up, so gh is asked for its session and nothing
    // more.
    git(repo, {"checkout", "-q", "--detach", "feat"});
    fs::remove(tools_ / "gh-calls.jsonl");
    const auto detached = status_ok(repo);
    EXPECT_EQ(detached["branch"], nullptr);
    EXPECT_EQ(detached["ahead"], 3);
    EXPECT_EQ(gh_commands(), std::vector<std::string>{"auth status"});
}

TEST_F(PrStatusTest, ACheckoutDuringTheGhQueries) {
    const auto repo = make_pr_repo();
    // The fake switches the repository to main while the list is being asked, so the answers for
    // feat no longer match the checkout and must be dropped.
    configure_gh({{"onCall", {{"list", "/usr/bin/git -C '" + repo.string() + "' checkout -q main"}}}});
    auto moved = status(repo);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().into_string(),
              "[PR_BRANCH_CHANGED] La rama cambió durante la consulta; vuelve a consultar");
}

TEST_F(PrStatusTest, NoRepositoryAndAccount) {
    const auto plain = projects_ / "plain";
    fs::create_directories(plain);
    EXPECT_EQ(status(plain).error().into_string(), "[PR_NO_REPO] La carpeta no es la raíz de un repositorio");
    // The folder is not a repository either, yet the account error is returned, so the account
    // check has to come first.
    EXPECT_EQ(pr_status(plain.string(), core::Identity{testing::kTestOther, me_.generation}, places_)
                  .error()
                  .into_string(),
              testing::kIdentityChangedText);
}

}  // namespace
}  // namespace savrun::workspace
