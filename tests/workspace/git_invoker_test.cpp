#include "workspace/git_invoker.h"

#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/error.h"
#include "workspace/commands.h"
#include "workspace/git_fixture.h"
#include "support/error_text.h"

namespace savrun::workspace {
namespace {

namespace fs = std::filesystem;
using savrun::testing::slurp;
using savrun::testing::write_file;

TEST(GitFailureText, FirstVisibleLineWithoutItsPrefixes) {
    struct Case {
        std::string err;
        std::string text;
    } cases[] = {
        {"", "git falló"},
        {" \n\t\r\n", "git falló"},
        {"\n  \nfatal: not a git repository\nmore\n", "not a git repository"},
        {"error: fatal: both go\n", "both go"},
        {"fatal: error: only the first goes\n", "error: only the first goes"},
        {"error: error: twice\n", "twice"},
        {"  error: blanks stay\n", "  error: blanks stay"},
        {"one line\r\nsecond\r\n", "one line"},
        {"no line feed at all", "no line feed at all"},
        {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) EXPECT_EQ(git_failure_text(c.err), c.text) << ::testing::PrintToString(c.err);
}

// A "config --list --show-scope -z" listing of (scope, entry) pairs.
std::string listing(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    std::string out;
    for (const auto& [scope, entry] : pairs) out += scope + '\0' + entry + '\0';
    return out;
}

TEST(ScreenGitConfig, RefusesKeysThatRunCommandsInTheLocalScopesOnly) {
    struct Case {
        std::string key_and_value;
        bool refused;
    } cases[] = {
        {"core.sshcommand\nssh", true},
        {"include.path\nx.cfg", true},
        {"includeif.gitdir:/x/.path\ny", true},
        {"filter.x.clean\ncat", true},
        {"filter.lfs.process\n  git-lfs filter-process ", false},
        {"filter.lfs.process\ngit-lfs filter-process --verbose", true},
        {"filter.lfs.clean\ngit-lfs clean -- %f", false},
        {"filter.lfs.required\ntrue", false},
        {"filter.lfs.smudge\ngit-lfs smudge -- %F", true},
        {"credential.helper\nstore", true},
        {"credential.https://example.com.helper\nstore", true},
        {"merge.x.driver\nrun", true},
        {"merge.driver\nshared dot", true},
        {"diff.x.textconv\nrun", true},
        {"diff.x.command\nrun", true},
        {"diff.external\nrun", true},
        {"gpg.program\nrun", true},
        {"gpg.ssh.program\nrun", true},
        {"gpg.ssh.defaultkeycommand\nrun", true},
        {"lfs.extension.x.clean\nrun", true},
        {"lfs.customtransfer.x.path\nrun", true},
        {"lfs.standalonetransferagent\nx", true},
        {"remote.origin.uploadpack\nrun", true},
        {"remote.origin.receivepack\nrun", true},
        {"remote.origin.proxy\nhttp://p", true},
        {"core.pager\nless", true},
        {"core.editor\nvi", true},
        {"core.askpass\nx", true},
        {"core.gitproxy\nx", true},
        {"core.worktree\n/x", true},
        {"core.fsmonitor\ntrue", true},
        {"sequence.editor\nvi", true},
        {"core.alternaterefscommand\nx", true},
        {"uploadpack.packobjectshook\nx", true},
        {"core.hookspath\n/h", false},
        {"remote.origin.url\nhttps://x", false},
        {"user.name\nA", false},
        {"core.bare", false},
    };
    for (const auto& c : cases) {
        const auto key = c.key_and_value.substr(0, c.key_and_value.find('\n'));
        const auto local = refused_config_keys(listing({{"local", c.key_and_value}}));
        EXPECT_EQ(local, c.refused ? std::vector<std::string>{key} : std::vector<std::string>{}) << key;
        const auto worktree = refused_config_keys(listing({{"worktree", c.key_and_value}}));
        EXPECT_EQ(worktree, local) << key;
        for (const char* scope : {"global", "system", "command"})
            EXPECT_TRUE(refused_config_keys(listing({{scope, c.key_and_value}})).empty()) << scope << " " << key;
    }
}

TEST(ScreenGitConfig, NamesEachKeyOnceAsPrintedInFirstMetOrder) {
    auto text = listing({{"local", "credential.helper\na"},
                         {"global", "core.pager\nless"},
                         {"local", "Core.SSHCommand\nssh"},
                         {"local", "credential.helper\nb"},
                         {"local", "\nempty key"},
                         {"local", "filter.X.clean\ncat"}});
    text += "local";  // a trailing single piece
    EXPECT_EQ(refused_config_keys(text),
              (std::vector<std::string>{"credential.helper", "Core.SSHCommand", "filter.X.clean"}));
}

class GitInvokerTest : public testing::GitTest {};

TEST_F(GitInvokerTest, OpensOnlyTheTopLevelOfAWorkTree) {
    const auto repo = make_repo();
    fs::create_directories(repo / "sub");
    fs::create_symlink(repo, outside_.path() / "enlace");

    auto top = open_git_repo(repo.string());
    ASSERT_TRUE(top) << top.error().into_string();
    ASSERT_TRUE(top->has_value());
    EXPECT_EQ((*top)->folder(), repo.string());

    auto through_link = open_git_repo((outside_.path() / "enlace").string());
    ASSERT_TRUE(through_link);
    EXPECT_TRUE(through_link->has_value());

    auto inside = open_git_repo((repo / "sub").string());
    ASSERT_TRUE(inside);
    EXPECT_FALSE(inside->has_value());

    auto plain = open_git_repo(outside_.path().string());
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->has_value());

    top->reset();
    through_link->reset();
    EXPECT_TRUE(hookless_left().empty());
}

TEST_F(GitInvokerTest, AMissingFolderOrAFileFailsBeforeAnyHooklessFolder) {
    write_file(outside_.path() / "archivo", "x");
    for (const auto& path : {outside_.path() / "nada", outside_.path() / "archivo"}) {
        auto opened = open_git_repo(path.string());
        ASSERT_FALSE(opened) << path;
        EXPECT_EQ(opened.error().into_string(), "[GIT_PROJECT_DIR_MISSING] La carpeta del proyecto no existe");
    }
    EXPECT_TRUE(hookless_left().empty());
}

TEST_F(GitInvokerTest, TheHooklessFolderIsPrivateEmptyAndGoneOnClose) {
    const auto repo = make_repo();
    auto opened = open_git_repo(repo.string());
    ASSERT_TRUE(opened && opened->has_value());
    auto& handle = **opened;
    const auto left = hookless_left();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(fs::canonical(left[0]).string(), handle.hooks_dir());
    const auto name = fs::path(handle.hooks_dir()).filename().string();
    EXPECT_EQ(name.size(), kHooklessPrefix.size() + 16);
    struct stat st {};
    ASSERT_EQ(::lstat(handle.hooks_dir().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::is_empty(handle.hooks_dir()));

    // Whatever landed in it goes with it.
    write_file(fs::path(handle.hooks_dir()) / "x", "y");
    handle.close();
    EXPECT_TRUE(hookless_left().empty());
}

TEST_F(GitInvokerTest, TheHooklessFolderIsOwnerOnlyWhateverTheUmask) {
    const auto repo = make_repo();
    const auto old = ::umask(0777);
    auto opened = open_git_repo(repo.string());
    ::umask(old);
    ASSERT_TRUE(opened) << opened.error().into_string();
    ASSERT_TRUE(opened->has_value());
    struct stat st {};
    ASSERT_EQ(::lstat((*opened)->hooks_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(GitInvokerTest, RunTextDropsOnlyTrailingLineEnds) {
    const auto repo = make_repo();
    write_file(repo / "crlf", "texto \t\r\n\r\n");
    git(repo, {"add", "crlf"});
    git(repo, {"commit", "-q", "-m", "crlf"});
    auto opened = open_git_repo(repo.string());
    ASSERT_TRUE(opened && opened->has_value());
    auto text = git_run_text(**opened, std::nullopt, {"show", "HEAD:crlf"});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "texto \t");

    auto refused = git_run_text(**opened, std::nullopt, {"rev-parse", "--verify", "no-such-thing"});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_plain());
    EXPECT_EQ(refused.error().into_string(), "Needed a single revision");
}

TEST_F(GitInvokerTest, WithoutGitAlongThePathNothingOpensAndARunCannotStart) {
    const auto repo = make_repo();
    auto opened = open_git_repo(repo.string());
    ASSERT_TRUE(opened && opened->has_value());

    env_.set("PATH", (outside_.path() / "sin-git").string());
    auto without = open_git_repo(repo.string());
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->has_value());
    EXPECT_EQ(hookless_left().size(), 1u);  // only the first handle's

    auto run = git_run(**opened, std::nullopt, {"status"});
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().code(), "GIT_SPAWN_FAILED");
    EXPECT_EQ(run.error().message(), "No se pudo ejecutar git: No such file or directory (os error 2)");
    EXPECT_EQ(run.error().params(), (base::Params{{"motivo", "No such file or directory (os error 2)"}}));
}

TEST_F(GitInvokerTest, ARunContextGoesThroughTheAccountBoundRunner) {
    const auto repo = make_repo();
    const GitRunContext context{me_, testing::kSystemGit, "/usr/bin:/bin"};
    auto opened = open_git_repo(repo.string(), context);
    ASSERT_TRUE(opened) << opened.error().into_string();
    ASSERT_TRUE(opened->has_value());
    auto head = git_run_text(**opened, std::nullopt, {"rev-parse", "HEAD"});
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, git(repo, {"rev-parse", "HEAD"}));

    // Another account: the runner refuses to start git.
    sign_in(savrun::testing::kTestOther);
    auto refused = git_run(**opened, std::nullopt, {"rev-parse", "HEAD"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().into_string(), savrun::testing::kIdentityChangedText);
    auto stale = open_git_repo(repo.string(), context);
    ASSERT_TRUE(stale);
    EXPECT_FALSE(stale->has_value());
}

// The three commands that open a repository, as the window calls them.
struct Opener {
    const char* name;
    std::function<Result<nlohmann::ordered_json>(const fs::path&)> call;
};
std::vector<Opener> openers() {
    return {
        {"git_info", [](const fs::path& dir) { return git_info(dir.string(), std::nullopt); }},
        {"git_switch", [](const fs::path& dir) { return git_switch(dir.string(), "rama nueva", std::nullopt); }},
        {"git_commit", [](const fs::path& dir) { return git_commit(dir.string(), "m", std::nullopt, std::nullopt); }},
    };
}

TEST_F(GitInvokerTest, ALocalConfigurationThatRunsCommandsDisablesGit) {
    const auto repo = make_repo();
    write_file(repo / "nuevo", "x");
    const auto before = git(repo, {"rev-parse", "HEAD"});
    std::ofstream(repo / ".git" / "config", std::ios::app)
        << "[credential]\n\thelper = store\n"
        << "[core]\n\tsshCommand = ssh -v\n"
        << "[credential]\n\thelper = otro\n"
        << "[filter \"X\"]\n\tclean = cat\n"
        << "[include]\n\tpath = no-existe.cfg\n";
    const std::string keys = "credential.helper, core.sshcommand, filter.X.clean, include.path";
    for (const auto& opener : openers()) {
        auto answer = opener.call(repo);
        ASSERT_FALSE(answer) << opener.name;
        EXPECT_EQ(answer.error().code(), "GIT_DISABLED");
        EXPECT_EQ(answer.error().message(),
                  "Git desactivado en este proyecto por seguridad: su configuración local (.git/config) define " +
                      keys +
                      " que harían que git ejecute comandos. Revísalas y quítalas si no las pusiste tú; mientras, "
                      "haz los commits tú mismo.")
            << opener.name;
        EXPECT_EQ(answer.error().params(), (base::Params{{"opciones", keys}})) << opener.name;
    }
    EXPECT_EQ(git(repo, {"rev-parse", "HEAD"}), before);
    EXPECT_EQ(git(repo, {"branch", "--show-current"}), "main");
    EXPECT_TRUE(hookless_left().empty());
}

TEST_F(GitInvokerTest, EachRefusedKeyAloneDisablesGitAndTheGlobalOnesDoNot) {
    struct Case {
        std::string config;
        std::string key;
    } cases[] = {
        {"[core]\n\tsshCommand = ssh -v\n", "core.sshcommand"},
        {"[include]\n\tpath = otro.cfg\n", "include.path"},
        {"[filter \"x\"]\n\tclean = cat\n", "filter.x.clean"},
        {"[credential]\n\thelper = store\n", "credential.helper"},
        {"[filter \"lfs\"]\n\tprocess = \"git-lfs filter-process --skip\"\n", "filter.lfs.process"},
        {"[filter \"lfs\"]\n\tprocess = \"  git-lfs filter-process \"\n", ""},
        {"[core]\n\thooksPath = hooks-propios\n", ""},
        // A work tree outside the project is named, not passed off as no
        // repository.
        {"[core]\n\tworktree = /tmp\n", "core.worktree"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const auto repo = make_repo("r" + std::to_string(n++));
        std::ofstream(repo / ".git" / "config", std::ios::app) << c.config;
        auto info = git_info(repo.string(), std::nullopt);
        if (c.key.empty()) {
            ASSERT_TRUE(info) << c.config << info.error().into_string();
            EXPECT_EQ((*info)["repo"], true);
        } else {
            ASSERT_FALSE(info) << c.config;
            EXPECT_EQ(info.error().params(), (base::Params{{"opciones", c.key}}));
        }
    }
    // The test HOME's own configuration sets core.sshCommand globally.
    EXPECT_NE(slurp(home_.path() / ".gitconfig").find("sshCommand"), std::string::npos);
}

TEST_F(GitInvokerTest, HooksNeverRunEvenWhenTheRepositoryPointsAtThem) {
    const auto repo = make_repo();
    for (const auto& hooks : {repo / ".git" / "hooks", repo / "hooks-propios"})
        for (const char* name : {"post-checkout", "pre-commit", "post-commit", "reference-transaction", "commit-msg"})
            plant_hook(hooks, name);
    // The hooks work: git run by hand fires them.
    git(repo, {"commit", "-q", "--allow-empty", "-m", "a mano"});
    ASSERT_NE(slurp(marker()).find("pre-commit"), std::string::npos);
    fs::remove(marker());

    for (const bool own_path : {false, true}) {
        if (own_path) git(repo, {"config", "core.hooksPath", "hooks-propios"});
        write_file(repo / "README", own_path ? "dos\n" : "uno\n");
        auto switched = git_switch(repo.string(), own_path ? "otra" : "rama", std::nullopt);
        ASSERT_TRUE(switched) << switched.error().into_string();
        auto committed = git_commit(repo.string(), "sin hooks", std::nullopt, std::nullopt);
        ASSERT_TRUE(committed) << committed.error().into_string();
        EXPECT_TRUE(committed->is_string());
        EXPECT_FALSE(fs::exists(marker())) << slurp(marker());
    }
}

TEST_F(GitInvokerTest, AGitInTheProjectFolderIsNeverStarted) {
    const auto repo = make_repo();
    const auto planted = marker().string();
    write_file(repo / "git", "#!/bin/sh\necho plantado >> '" + planted + "'\nexec /usr/bin/git \"$@\"\n", 0755);
    // The planted program works when something does start it.
    ASSERT_EQ(savrun::testing::run_program(repo / "git", {"--version"}, {}).exit_code, 0);
    ASSERT_TRUE(fs::exists(marker()));
    fs::remove(marker());

    env_.set("PATH", std::string(":.:git-aqui:") + "/usr/bin:/bin");
    auto info = git_info(repo.string(), std::nullopt);
    ASSERT_TRUE(info) << info.error().into_string();
    EXPECT_EQ((*info)["repo"], true);
    auto committed = git_commit(repo.string(), "m", std::nullopt, std::nullopt);
    ASSERT_TRUE(committed) << committed.error().into_string();
    EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
}  // namespace savrun::workspace
