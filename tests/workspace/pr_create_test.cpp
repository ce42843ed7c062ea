#include "workspace/pr_create.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "workspace/commands.h"
#include "workspace/pr_fixture.h"

namespace savrun::workspace {
namespace {

namespace fs = std::filesystem;
using savrun::testing::slurp;
using savrun::testing::write_file;

const std::string kPushFailed = "[PR_PUSH_FAILED] No se pudo publicar la rama; no se creó el PR";
const std::string kInvalid = "[PR_INVALID_RESPONSE] Respuesta no válida";

class PrCreateTest : public testing::PrTest {
protected:
    Result<nlohmann::ordered_json> create(const fs::path& dir, const std::string& base = "main", bool draft = false,
                                          const std::string& title = "T", const std::string& body = "Cuerpo *md*\n") {
        return pr_create(lock_, dir.string(), title, body, base, draft, me_, places_);
    }
    std::string create_error(const fs::path& dir, const std::string& base = "main") {
        auto answer = create(dir, base);
        EXPECT_FALSE(answer) << (answer ? answer->dump() : "");
        return answer ? "" : answer.error().into_string();
    }
    std::vector<std::string> body_dirs_left() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(temp_.path()))
            if (entry.path().filename().string().starts_with(kBodyDirPrefix)) out.push_back(entry.path().string());
        return out;
    }

    PrCreateLock lock_;
};

TEST(PrText, RulesBeforeAnyGit) {
    const std::string accents(200, 'a');
    std::string accented;
    for (int i = 0; i < 200; ++i) accented += "é";
    const struct {
        std::string title, body, base, code;
    } cases[] = {
        {accented, "", "main", ""},
        {accented + "a", "", "main", "PR_TITLE_INVALID"},
        {"   ", "", "main", "PR_TITLE_INVALID"},
        {"a\tb", "", "main", "PR_TITLE_INVALID"},
        {"a\nb", "", "main", "PR_TITLE_INVALID"},
        {"a\u2028b", "", "main", "PR_TITLE_INVALID"},
        {"T", std::string(60000, 'x'), "main", ""},
        {"T", std::string(60001, 'x'), "main", "PR_BODY_INVALID"},
        {"T", std::string("a\0b", 3), "main", "PR_BODY_INVALID"},
        {"T", "", "-x", "PR_BASE_INVALID"},
        {"T", "", "+x", "PR_BASE_INVALID"},
        {"T", "", "", "PR_BASE_INVALID"},
        {"T", "", "a\x01", "PR_BASE_INVALID"},
        {"T", "", "feature/x", ""},
        {"T", "", "a b", ""},
    };
    for (const auto& c : cases) {
        const auto checked = validate_pr_text(c.title, c.body, c.base);
        EXPECT_EQ(checked ? "" : checked.error().code(), c.code) << c.title.substr(0, 10) << " " << c.base;
    }
    EXPECT_EQ(validate_pr_text(std::string(201, 'a'), "", "main").error().into_string(),
              "[PR_TITLE_INVALID] Título obligatorio, sin saltos y de hasta 200 caracteres");
    EXPECT_EQ(validate_pr_text("T", "", "-x").error().into_string(), "[PR_BASE_INVALID] Base no válida");
}

TEST(PrText, CreatedAddress) {
    EXPECT_EQ(parse_created_pr_url("https://github.com/o/n/pull/7\n", "o/n").value(), "https://github.com/o/n/pull/7");
    for (const char* out : {"https://github.com/o/n/pull/07", "https://github.com/o/n/pull/0",
                            "https://github.com/p/n/pull/7", "https://github.com/o/n/pull/7x",
                            "https://github.com/o/n/pull/+7", "https://github.com/o/n/pull/"})
        EXPECT_EQ(parse_created_pr_url(out, "o/n").error().into_string(), kInvalid) << out;
    EXPECT_TRUE(local_http_keys_allowed(std::string("http.postBuffer\n1\0core.x\ny\0", 24)));
    EXPECT_FALSE(local_http_keys_allowed(std::string("HTTP.Proxy\nhttp://p\0", 20)));
}

TEST_F(PrCreateTest, ValidatesBeforeFindingGit) {
    auto none = places_;
    none.git.clear();
    auto answer = pr_create(lock_, "/nonexistent", std::string(201, 'a'), "", "main", false, me_, none);
    EXPECT_EQ(answer.error().code(), "PR_TITLE_INVALID");
    answer = pr_create(lock_, "/nonexistent", "T", "", "-x", false, me_, none);
    EXPECT_EQ(answer.error().code(), "PR_BASE_INVALID");
}

TEST_F(PrCreateTest, RefusalsAfterOpening) {
    const auto repo = make_pr_repo();
    EXPECT_EQ(create_error(repo, "a b"), "[PR_BRANCH_INVALID] Rama o base no válida");
    EXPECT_EQ(create_error(repo, "feat"), "[PR_ON_BASE] Cambia a una rama de trabajo");
    git(repo, {"checkout", "-q", "-b", "otra"});
    EXPECT_EQ(create_error(repo, "otra"), "[PR_ON_BASE] Cambia a una rama de trabajo");
    git(repo, {"checkout", "-q", "--detach"});
    EXPECT_EQ(create_error(repo), "[PR_BRANCH_NAME_INVALID] Rama no válida");
    git(repo, {"checkout", "-q", "main"});
    EXPECT_EQ(create_error(repo), "[PR_ON_BASE] Cambia a una rama de trabajo");
    git(repo, {"checkout", "-q", "-b", "vacia"});
    EXPECT_EQ(create_error(repo), "[PR_NO_COMMITS] La rama no tiene commits propios");
    EXPECT_TRUE(pushes().empty());
}

TEST_F(PrCreateTest, PushesThenCreatesThroughAPrivateBodyFile) {
    const auto repo = make_pr_repo();
    env_.set("XDG_CONFIG_HOME", (outside_.path() / "xdg").string());
    auto answer = create(repo, "main", true);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "https://github.com/owner/name/pull/7");
    EXPECT_EQ(bare_ref("refs/heads/feat"), git(repo, {"rev-parse", "HEAD"}));
    EXPECT_EQ(git(repo, {"rev-parse", "--symbolic-full-name", "@{upstream}"}), "refs/remotes/origin/feat");
    EXPECT_NE(pushes().find("push -u origin feat"), std::string::npos) << pushes();

    EXPECT_EQ(gh_commands(),
              (std::vector<std::string>{"auth status", "pr view", "pr list", "api --method", "pr create"}));
    const auto calls = gh_calls();
    const auto& made = calls[4];
    const auto args = made["args"].get<std::vector<std::string>>();
    ASSERT_EQ(args.size(), 11u);
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 9),
              (std::vector<std::string>{"pr", "create", "--base", "main", "--head", "feat", "--title", "T",
                                        "--body-file"}));
    const std::string file = args[9];
    const std::string prefix = temp_.path().string() + "/savrun-pr-";
    ASSERT_TRUE(file.starts_with(prefix)) << file;
    const auto hex = file.substr(prefix.size(), file.size() - prefix.size() - std::string("/body.md").size());
    EXPECT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    EXPECT_TRUE(file.ends_with("/body.md"));
    EXPECT_EQ(args[10], "--draft");
    EXPECT_EQ(made["body"], "Cuerpo *md*\n");
    EXPECT_EQ(made["bodyMode"], "600");
    EXPECT_EQ(made["dirMode"], "700");
    EXPECT_EQ(made["GH_REPO"], "owner/name");
    EXPECT_EQ(made["XDG_CONFIG_HOME"], (outside_.path() / "xdg").string());
    EXPECT_EQ(calls[3]["args"], nlohmann::json({"api", "--method", "GET", "repos/owner/name/git/ref/heads/main"}));
    EXPECT_TRUE(body_dirs_left().empty());
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(PrCreateTest, AnOpenPullRequestIsAnsweredWithoutPushing) {
    const auto repo = make_pr_repo();
    configure_gh({{"view",
                   {{"exit", 0}, {"out", R"({"number":9,"state":"OPEN","url":"https://github.com/owner/name/pull/9"})"}}}});
    auto answer = create(repo, "main");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "https://github.com/owner/name/pull/9");
    EXPECT_TRUE(pushes().empty());
    EXPECT_EQ(bare_ref("refs/heads/feat"), "");
}

TEST_F(PrCreateTest, ConfigurationThatRedirectsAPushIsRefused) {
    const auto repo = make_pr_repo();
    const auto global = home_.path() / ".gitconfig";
    const auto plain_global = slurp(global);
    // A refusal names the setting that blocked the push (git lists keys in lower case).
    const struct {
        std::string where;
        std::vector<std::string> setting;
        bool refused;
        std::string named;
    } cases[] = {
        {"global", {"url./tmp/elsewhere.insteadOf", "https://example.com/"}, true, "url./tmp/elsewhere.insteadof"},
        {"local", {"remote.origin.pushurl", "https://github.com/owner/other.git"}, true, "remote.origin.pushurl"},
        {"local", {"http.proxy", "http://127.0.0.1:9"}, true, "http.proxy"},
        {"local", {"submodule.x.url", "https://example.com/x"}, true, "submodule.x.url"},
        {"local", {"core.sshCommand", "ssh -o ProxyCommand=true"}, true, "core.sshcommand"},
        {"local", {"http.postBuffer", "524288000"}, false, ""},
        {"global", {"http.proxy", "http://127.0.0.1:9"}, false, ""},
    };
    for (const auto& c : cases) {
        write_file(global, plain_global);
        if (c.where == "global")
            git(repo, {"config", "--global", c.setting[0], c.setting[1]});
        else
            git(repo, {"config", "--local", c.setting[0], c.setting[1]});
        const auto answer = create(repo);
        if (c.refused) {
            ASSERT_FALSE(answer) << c.setting[0];
            EXPECT_EQ(answer.error().code(), "PR_PUSH_FAILED") << c.setting[0];
            EXPECT_TRUE(answer.error().message().starts_with(kPushFailed.substr(kPushFailed.find("] ") + 2)))
                << answer.error();
            EXPECT_NE(answer.error().message().find(c.named), std::string::npos) << answer.error();
            EXPECT_EQ(bare_ref("refs/heads/feat"), "") << c.setting[0];
            EXPECT_TRUE(pushes().empty()) << c.setting[0];
        } else {
            EXPECT_TRUE(answer) << c.setting[0] << ": " << answer.error();
        }
        // Unset whether present or not; git's exit status tells which.
        testing::run_program(testing::kSystemGit, {"-C", repo.string(), "config", "--local", "--unset-all", c.setting[0]},
                             {"HOME=" + home_.path().string()});
    }
}

TEST_F(PrCreateTest, RemoteBaseAndGhAnswers) {
    const auto repo = make_pr_repo();
    // GitHub's main moved on without the local refs knowing.
    const auto other = projects_ / "otro";
    git(outside_.path(), {"clone", "-q", bare_.string(), other.string()});
    write_file(other / "x", "x\n");
    git(other, {"add", "x"});
    git(other, {"commit", "-q", "-m", "remoto"});
    git(other, {"push", "-q", "origin", "main"});
    EXPECT_EQ(create_error(repo),
              "[PR_BASE_STALE] La base remota no coincide; actualiza las referencias y consulta de nuevo");
    EXPECT_TRUE(pushes().empty());
    git(repo, {"-c", "url." + bare_.string() + ".insteadOf=" + testing::kOrigin, "fetch", "-q", "origin"});

    for (const char* out : {"https://github.com/owner/name/pull/07\n", "https://github.com/other/name/pull/7\n"}) {
        configure_gh({{"create", {{"out", out}}}});
        EXPECT_EQ(create_error(repo), kInvalid) << out;
    }
    configure_gh({{"create", {{"exit", 1}, {"out", ""}}}});
    EXPECT_EQ(create_error(repo), "[PR_CREATE_FAILED] No se pudo crear el PR; consulta su estado antes de reintentar");
    configure_gh({{"auth", 1}});
    EXPECT_EQ(create_error(repo), "[PR_GH_NOT_READY] Instala gh e inicia sesión en github.com");
    EXPECT_TRUE(body_dirs_left().empty());
}

TEST_F(PrCreateTest, SlowPushAndSlowCreationAreStopped) {
    const auto repo = make_pr_repo();
    write_file(tools_ / "push-hang", "");
    // The push would succeed after its 15 s pause; failing means it was stopped.
    EXPECT_EQ(create_error(repo), kPushFailed);
    EXPECT_EQ(bare_ref("refs/heads/feat"), "");
    fs::remove(tools_ / "push-hang");

    configure_gh({{"hang", "create"}});
    EXPECT_EQ(create_error(repo), "[PR_CREATE_FAILED] No se pudo crear el PR; consulta su estado antes de reintentar");
    EXPECT_TRUE(body_dirs_left().empty());
}

TEST_F(PrCreateTest, TwoCallsRunOneAfterTheOther) {
    const auto repo = make_pr_repo();
    configure_gh({{"sleepMs", 300}});
    std::thread second([&] { EXPECT_TRUE(create(repo)); });
    EXPECT_TRUE(create(repo));
    second.join();
    std::vector<std::string> order;
    for (const auto& call : gh_calls()) {
        if (call.contains("end")) order.push_back("end");
        else if (call["args"][1] == "create") order.push_back("create");
        else if (call["args"][0] == "auth") order.push_back("auth");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"auth", "create", "end", "auth", "create", "end"}));
}

TEST_F(PrCreateTest, AnAccountSwitchDuringTheCallWins) {
    const auto repo = make_pr_repo();
    configure_gh({{"sleepMs", 1500}});
    std::thread switcher([&] {
        // Waits for the creation itself (up to a minute on a loaded machine);
        // switching before the push would prove nothing.
        for (int i = 0; i < 2400; ++i) {
            const auto commands = gh_commands();
            if (!commands.empty() && commands.back() == "pr create") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_TRUE(core::set_current_account(testing::kTestOther));
    });
    auto answer = create(repo);
    switcher.join();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().into_string(), testing::kIdentityChangedText);
    EXPECT_NE(bare_ref("refs/heads/feat"), "");
}

}  // namespace
}  // namespace savrun::workspace
