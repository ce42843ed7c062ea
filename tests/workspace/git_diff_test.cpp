#include "workspace/git_diff.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "workspace/commands.h"
#include "workspace/git_fixture.h"

namespace savrun::workspace {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using savrun::testing::slurp;
using savrun::testing::write_file;

constexpr std::uint64_t k2MiB = 2'097'152;

std::string param_of(const base::AppError& error, const std::string& key) {
    for (const auto& [name, value] : error.params())
        if (name == key) return value;
    return "(none)";
}

std::string lines_of(std::size_t count, const std::string& line = "x") {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += line + "\n";
    return out;
}

class GitDiffTest : public testing::GitTest {
protected:
    Result<ordered_json> stats(const fs::path& dir, const std::vector<std::string>& paths) {
        return git_diff_stats(dir.string(), paths, me_);
    }
    ordered_json stats_ok(const fs::path& dir, const std::vector<std::string>& paths) {
        auto answer = stats(dir, paths);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error().into_string());
        return answer ? *answer : ordered_json();
    }
    ordered_json file_ok(const fs::path& dir, const std::string& path) {
        auto answer = git_diff_file(dir.string(), path, me_);
        EXPECT_TRUE(answer) << (answer ? "" : answer.error().into_string());
        return answer ? *answer : ordered_json();
    }
    // The diff commands remove their hook-less folder once the answer is on
    // its way: none is left a moment later.
    bool hookless_gone_soon() const {
        for (int i = 0; i < 500 && !hookless_left().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return hookless_left().empty();
    }
    static ordered_json entry(const std::string& path, const std::string& state, std::uint32_t added = 0,
                              std::uint32_t removed = 0, bool binary = false, bool too_big = false) {
        return {{"path", path},       {"state", state},     {"added", added},
                {"removed", removed}, {"binary", binary}, {"tooBig", too_big}};
    }
};

TEST_F(GitDiffTest, TooManyPathsComeFirstAndAnEmptyListStartsNoGitBeyondTheOpening) {
    const auto repo = make_repo();
    std::vector<std::string> many(101, "README");
    many[3] = "/absoluta";
    auto refused = stats(repo, many);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "GIT_DIFF_TOO_MANY");
    EXPECT_EQ(refused.error().into_string(),
              "[GIT_DIFF_TOO_MANY] Demasiados archivos para comparar a la vez (máximo 100)\n\x1f"
              "params={\"maximo\":\"100\"}");
    many.pop_back();
    many[3] = "README";
    EXPECT_EQ(stats_ok(repo, many).size(), 100u);

    forget_kept_opening(repo.string());
    logging_git();
    EXPECT_EQ(stats_ok(repo, {}), ordered_json::array());
    for (const auto& call : git_calls()) {
        const bool opening = call.find("rev-parse --show-toplevel") != std::string::npos ||
                             call.find("config --list --show-scope") != std::string::npos;
        EXPECT_TRUE(opening) << call;
    }
    EXPECT_EQ(git_calls().size(), 2u);
    // The folder unchanged, the next opening takes what that one found.
    fs::remove(git_log());
    EXPECT_EQ(stats_ok(repo, {}), ordered_json::array());
    EXPECT_TRUE(git_calls().empty()) << ::testing::PrintToString(git_calls());

    const auto plain = projects_ / "plain";
    fs::create_directories(plain);
    auto not_repo = stats(plain, {});
    ASSERT_FALSE(not_repo);
    EXPECT_EQ(not_repo.error().into_string(), "[WORKSPACE_NOT_A_REPO] La carpeta no es un repositorio de git");
    // A folder inside a repository is not its top level.
    fs::create_directories(repo / "sub");
    auto inner = stats(repo / "sub", {"x"});
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error().code(), "WORKSPACE_NOT_A_REPO");
}

TEST_F(GitDiffTest, PathRules) {
    const auto repo = make_repo();
    const std::string nul("a\0b", 3);
    const std::vector<std::string> invalid = {
        "",     std::string(513, 'a'), nul,     "a\nb",   "/a",   "\\a",         ":a",          "c:x", "a//b",
        "a/",   "./a",                 "a/../b", ".git",  ".savrun", ".git/config", ".savrun\\x", "a\\\\b", "a\\",
        "..",   "a/.",
    };
    for (const auto& path : invalid) {
        auto answer = stats(repo, {"README", path});
        ASSERT_FALSE(answer) << ::testing::PrintToString(path);
        EXPECT_EQ(answer.error().code(), "GIT_DIFF_PATH_INVALID");
        EXPECT_EQ(answer.error().message(), "Ruta inválida para ver el diff: " + path);
        EXPECT_EQ(param_of(answer.error(), "archivo"), path);
    }
    const std::vector<std::string> valid = {std::string(512, 'a'), ".gitignore", ".github/x", "sub/.git/x", "a\rb",
                                            ".savrunx", ".gitx/y"};
    for (const auto& path : valid) EXPECT_TRUE(stats(repo, {path})) << ::testing::PrintToString(path);

    write_file(repo / "dir" / "f.txt", "uno\n");
    EXPECT_EQ(stats_ok(repo, {"dir\\f.txt"}), ordered_json::array({entry("dir/f.txt", "new", 1)}));
}

TEST_F(GitDiffTest, StatesOfTrackedAndUntrackedPaths) {
    const auto repo = make_repo();
    write_file(repo / "big", std::string(k2MiB, 'a'));
    write_file(repo / "bighead", std::string(k2MiB + 1, 'b'));
    write_file(repo / "gone", "1\n2\n3\n");
    write_file(repo / "bin", std::string("ab\0cd", 5));
    write_file(repo / "edited", "a\nb\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "archivos"});
    write_file(repo / "big", std::string(k2MiB + 1, 'a'));
    fs::remove(repo / "gone");
    fs::remove(repo / "bighead");
    write_file(repo / "bin", std::string("ab\0ce", 5));
    write_file(repo / "edited", "a\nc\nd\n");
    write_file(repo / "exact", std::string(k2MiB - 1, 'x') + "\n");
    write_file(repo / "over", std::string(k2MiB + 1, 'x'));
    write_file(repo / "nul7999", std::string(7999, 'x') + std::string(1, '\0'));
    write_file(repo / "nul8000", std::string(8000, 'x') + std::string(1, '\0') + "\n");
    fs::create_directories(repo / "carpeta");
    fs::create_symlink("README", repo / "enlace");
    ASSERT_EQ(::mkfifo((repo / "fifo").c_str(), 0600), 0);
    write_file(repo / "staged", "s\n");
    git(repo, {"add", "staged"});

    const auto answer = stats_ok(repo, {"README", "big", "gone", "bighead", "bin", "edited", "exact", "over",
                                        "nul7999", "nul8000", "carpeta", "enlace", "fifo", "nada", "staged", "README"});
    const ordered_json expected = {
        entry("README", "clean"),
        entry("big", "changed", 0, 0, false, true),
        entry("gone", "deleted", 0, 3),
        entry("bighead", "deleted", 0, 0, false, true),
        entry("bin", "changed", 0, 0, true),
        entry("edited", "changed", 2, 1),
        entry("exact", "new", 1),
        entry("over", "new", 0, 0, false, true),
        entry("nul7999", "new", 0, 0, true),
        entry("nul8000", "new", 1),
        entry("carpeta", "new", 0, 0, true),
        entry("enlace", "new", 0, 0, true),
        entry("fifo", "new", 0, 0, true),
        entry("nada", "missing"),
        entry("staged", "new", 1),
        entry("README", "clean"),
    };
    ASSERT_EQ(answer.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(answer[i], expected[i]) << i;
}

TEST_F(GitDiffTest, WithoutACommitEveryPresentPathIsNew) {
    const auto repo = make_repo("vacio", false);
    write_file(repo / "a", "1\n2");
    write_file(repo / "b", "");
    git(repo, {"add", "a"});
    logging_git();
    EXPECT_EQ(stats_ok(repo, {"a", "b", "c"}),
              ordered_json::array({entry("a", "new", 2), entry("b", "new"), entry("c", "missing")}));
    for (const auto& call : git_calls()) {
        EXPECT_EQ(call.find("ls-tree"), std::string::npos) << call;
        EXPECT_EQ(call.find("numstat"), std::string::npos) << call;
    }
}

TEST_F(GitDiffTest, NewFileTextsAndTrackedDiffText) {
    const auto repo = make_repo();
    write_file(repo / "p", "a\r\nb");
    write_file(repo / "vacio", "");
    write_file(repo / "dos", "a\r\nb\r\n");
    write_file(repo / "README", "hola\nmundo\n");

    const auto p = file_ok(repo, "p");
    EXPECT_EQ(p["added"], 2);
    EXPECT_EQ(p["state"], "new");
    EXPECT_EQ(p["truncated"], false);
    EXPECT_EQ(p["text"],
              "diff --git a/p b/p\nnew file mode 100644\n--- /dev/null\n+++ b/p\n@@ -0,0 +1,2 @@\n+a\n+b\n"
              "\\ No newline at end of file\n");
    EXPECT_EQ(file_ok(repo, "vacio")["text"],
              "diff --git a/vacio b/vacio\nnew file mode 100644\n--- /dev/null\n+++ b/vacio\n");
    EXPECT_EQ(file_ok(repo, "dos")["text"],
              "diff --git a/dos b/dos\nnew file mode 100644\n--- /dev/null\n+++ b/dos\n@@ -0,0 +1,2 @@\n+a\n+b\n");

    const auto readme = file_ok(repo, "README");
    EXPECT_EQ(readme["added"], 1);
    EXPECT_EQ(readme["removed"], 0);
    const std::string text = readme["text"];
    EXPECT_TRUE(text.starts_with("diff --git a/README b/README\n")) << text;
    EXPECT_NE(text.find("@@ -1 +1,2 @@\n hola\n+mundo\n"), std::string::npos) << text;

    git(repo, {"checkout", "-q", "README"});
    const auto clean = file_ok(repo, "README");
    EXPECT_EQ(clean["state"], "clean");
    EXPECT_EQ(clean["text"], "");
    EXPECT_EQ(clean["truncated"], false);
    // The object's keys, in their order.
    std::vector<std::string> keys;
    for (const auto& [key, value] : clean.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "state", "added", "removed", "binary", "tooBig", "truncated",
                                              "text"}));
}

TEST(DiffText, CutForTheWindow) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string expected;
        bool cut;
    };
    const std::string exact = std::string(kDiffTextLimit - 1, 'a') + "\n";
    const std::string one_more = std::string(kDiffTextLimit - 10, 'a') + "\n" + std::string(10, 'b');
    // A two-byte character ("ñ") that straddles the limit.
    const std::string straddle = std::string(kDiffTextLimit - 1, 'c') + "ñ" + std::string(300'000 - kDiffTextLimit - 1, 'c');
    const Case cases[] = {
        {"exact", exact, exact, false},
        {"one more", one_more, std::string(kDiffTextLimit - 10, 'a'), true},
        {"no line feed", std::string(300'000, 'z'), std::string(kDiffTextLimit, 'z'), true},
        {"broken character", straddle, std::string(kDiffTextLimit - 1, 'c') + "\uFFFD", true},
    };
    for (const auto& c : cases) {
        bool cut = !c.cut;
        const auto text = diff_text_for_window(c.bytes, cut);
        EXPECT_EQ(cut, c.cut) << c.name;
        EXPECT_TRUE(text == c.expected) << c.name << ": " << text.size();
    }
}

// A thread's change set stays reviewable once committed: compared with the
// commit the thread started from, a committed file still shows its change.
TEST_F(GitDiffTest, AgainstABaseCommitCommittedChangesStillShow) {
    const auto repo = make_repo();
    const auto start = git(repo, {"rev-parse", "HEAD"});
    write_file(repo / "README", "hola\nmundo\n");
    write_file(repo / "saludo.txt", "hola\n");
    git(repo, {"add", "README", "saludo.txt"});
    git(repo, {"commit", "-q", "-m", "saludo"});

    EXPECT_EQ(stats_ok(repo, {"README", "saludo.txt"}),
              ordered_json::array({entry("README", "clean"), entry("saludo.txt", "clean")}));
    auto against = git_diff_stats(repo.string(), {"README", "saludo.txt", "nada"}, me_, start);
    ASSERT_TRUE(against) << against.error().into_string();
    EXPECT_EQ(*against, ordered_json::array({entry("README", "changed", 1, 0), entry("saludo.txt", "new", 1, 0),
                                             entry("nada", "missing")}));
    auto file = git_diff_file(repo.string(), "saludo.txt", me_, start);
    ASSERT_TRUE(file) << file.error().into_string();
    const std::string text = (*file)["text"];
    EXPECT_NE(text.find("+hola\n"), std::string::npos) << text;
    auto readme = git_diff_file(repo.string(), "README", me_, start);
    ASSERT_TRUE(readme);
    EXPECT_NE(std::string((*readme)["text"]).find("@@ -1 +1,2 @@\n hola\n+mundo\n"), std::string::npos);

    // Only a full commit id is taken, and only one the repository holds.
    for (const std::string& bad : {std::string("HEAD"), std::string("--output=x"), start.substr(0, 12), std::string(40, 'G')}) {
        auto refused = git_diff_stats(repo.string(), {"README"}, me_, bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().code(), "GIT_DIFF_BASE_INVALID") << bad;
    }
    auto gone = git_diff_file(repo.string(), "README", me_, std::string(40, 'a'));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().code(), "GIT_DIFF_BASE_MISSING");
}

TEST_F(GitDiffTest, ALargeNewFileIsCutButCountedWhole) {
    const auto repo = make_repo();
    write_file(repo / "largo", lines_of(k2MiB / 4, "abc"));
    const auto answer = file_ok(repo, "largo");
    EXPECT_EQ(answer["added"], k2MiB / 4);
    EXPECT_EQ(answer["truncated"], true);
    const std::string text = answer["text"];
    EXPECT_LE(text.size(), kDiffTextLimit);
    EXPECT_TRUE(text.ends_with("+abc")) << text.substr(text.size() - 10);
}

TEST_F(GitDiffTest, WritesNothingAndRefusesLinkedFolders) {
    const auto repo = make_repo();
    write_file(repo / "README", "cambiado\n");
    write_file(repo / "nuevo", "n\n");
    const auto index = repo / ".git" / "index";
    // Old enough that a refresh would have to rewrite it.
    ASSERT_EQ(::system(("touch -d '2001-01-01' '" + (repo / "README").string() + "'").c_str()), 0);
    const auto bytes = slurp(index);
    struct stat before {};
    ASSERT_EQ(::stat(index.c_str(), &before), 0);
    ::sleep(1);
    stats_ok(repo, {"README", "nuevo"});
    file_ok(repo, "README");
    struct stat after {};
    ASSERT_EQ(::stat(index.c_str(), &after), 0);
    EXPECT_EQ(slurp(index), bytes);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(hookless_gone_soon());

    write_file(outside_.path() / "fuera" / "f", "secreto\n");
    fs::create_directory_symlink(outside_.path() / "fuera", repo / "enlazada");
    auto linked = stats(repo, {"nuevo", "enlazada/f"});
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().code(), "GIT_DIFF_READ_FAILED");
    EXPECT_EQ(param_of(linked.error(), "archivo"), "enlazada/f");

    // A second hard link is refused too.
    fs::create_hard_link(repo / "nuevo", repo / "otro");
    auto hard = stats(repo, {"otro"});
    ASSERT_FALSE(hard);
    EXPECT_EQ(hard.error().code(), "GIT_DIFF_READ_FAILED");
}

TEST_F(GitDiffTest, AccountChecks) {
    const auto repo = make_repo();
    logging_git();
    const core::Identity other{testing::kTestOther, me_.generation};
    auto refused = git_diff_stats(repo.string(), {"README"}, other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().into_string(), testing::kIdentityChangedText);
    auto refused_file = git_diff_file(repo.string(), "README", core::Identity{me_.user_id, me_.generation + 1});
    ASSERT_FALSE(refused_file);
    EXPECT_EQ(refused_file.error().code(), "IDENTITY_CHANGED");
    EXPECT_TRUE(git_calls().empty());

    EXPECT_TRUE(git_diff_stats(repo.string(), {"README"}, std::nullopt));
    ASSERT_TRUE(core::set_current_account(std::nullopt));
    auto signed_out = git_diff_stats(repo.string(), {"README"}, std::nullopt);
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().into_string(), testing::kAccountRequiredText);
}

TEST_F(GitDiffTest, AnyNumberOfPathsTakesOneListingAndOneCount) {
    const auto repo = make_repo();
    std::vector<std::string> paths;
    ordered_json expected = ordered_json::array();
    for (int i = 0; i < 45; ++i) {
        const auto name = "d" + std::to_string(i % 3) + "/f" + std::to_string(i);
        write_file(repo / name, lines_of(static_cast<std::size_t>(i) + 1));
        paths.push_back(name);
    }
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "muchos"});
    for (int i = 0; i < 45; ++i) {
        if (i % 5 == 0) {
            fs::remove(repo / paths[i]);
            expected.push_back(entry(paths[i], "deleted", 0, i + 1));
        } else if (i % 5 == 1) {
            expected.push_back(entry(paths[i], "clean"));
        } else {
            write_file(repo / paths[i], lines_of(static_cast<std::size_t>(i) + 3, "y"));
            expected.push_back(entry(paths[i], "changed", i + 3, i + 1));
        }
    }
    // A name that would be a pattern stays a literal path.
    write_file(repo / "[d]0", "corchetes\n");
    paths.insert(paths.end(), {"[d]0", "no-existe"});
    expected.push_back(entry("[d]0", "new", 1));
    expected.push_back(entry("no-existe", "missing"));

    const auto runs = [&](const std::string& what) {
        const auto calls = git_calls();
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& call) { return call.find(what) != std::string::npos; });
    };
    logging_git();
    EXPECT_EQ(stats_ok(repo, paths), expected);
    // The opening (2), the listing, the count of what is on disk and the
    // count of the paths gone from it.
    EXPECT_EQ(git_calls().size(), 5u) << ::testing::PrintToString(git_calls());
    EXPECT_EQ(runs(" ls-tree "), 1);
    EXPECT_EQ(runs(" diff --numstat "), 2);

    fs::remove(git_log());
    paths.erase(std::remove_if(paths.begin(), paths.end(), [&](const std::string& path) { return !fs::exists(repo / path); }),
                paths.end());
    EXPECT_EQ(stats_ok(repo, paths).size(), paths.size());
    // The opening is the one kept from the call before: the listing and the count alone.
    EXPECT_EQ(git_calls().size(), 2u) << ::testing::PrintToString(git_calls());
    EXPECT_EQ(runs(" diff --numstat "), 1);
}

TEST_F(GitDiffTest, PathsAllOnDiskTakeOneCountAndAListingOfOnlyThePathsItDoesNotName) {
    const auto repo = make_repo();
    write_file(repo / "limpio", "igual\n");
    write_file(repo / "sub" / "tipo", "t\n");
    git(repo, {"add", "."});
    git(repo, {"commit", "-q", "-m", "mas"});
    write_file(repo / "README", "hola\notra\n");
    write_file(repo / "indice", "a\nb\n");
    git(repo, {"add", "indice"});
    write_file(repo / "suelto", "s\n");
    fs::remove(repo / "sub" / "tipo");
    fs::create_directories(repo / "sub" / "tipo");
    const auto runs = [&](const std::string& what) {
        const auto calls = git_calls();
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& call) { return call.find(what) != std::string::npos; });
    };
    EXPECT_EQ(stats_ok(repo, {"README"}), ordered_json::array({entry("README", "changed", 1, 0)}));

    // Changed paths alone: the count names them all.
    logging_git();
    EXPECT_EQ(stats_ok(repo, {"README", "README"}),
              ordered_json::array({entry("README", "changed", 1, 0), entry("README", "changed", 1, 0)}));
    EXPECT_EQ(git_calls().size(), 1u) << ::testing::PrintToString(git_calls());

    // A clean path and one git does not know are listed after the count; one only in the index is new.
    fs::remove(git_log());
    EXPECT_EQ(stats_ok(repo, {"limpio", "indice", "suelto", "README", "sub/tipo"}),
              ordered_json::array({entry("limpio", "clean"), entry("indice", "new", 2), entry("suelto", "new", 1),
                                   entry("README", "changed", 1, 0), entry("sub/tipo", "changed", 0, 1)}));
    EXPECT_EQ(git_calls().size(), 2u) << ::testing::PrintToString(git_calls());
    EXPECT_EQ(runs(" ls-tree "), 1);
    EXPECT_EQ(runs(" diff --numstat "), 1);
}

TEST_F(GitDiffTest, AKeptOpeningHoldsOnlyWhileTheRepositoryIsAsItWas) {
    const auto repo = make_repo();
    write_file(repo / "README", "cambiado\n");
    const auto changed = ordered_json::array({entry("README", "changed", 1, 1)});
    EXPECT_EQ(stats_ok(repo, {"README"}), changed);

    // A refused key written by git, or into the file in place, is screened at the next call.
    git(repo, {"config", "core.pager", "cat"});
    auto refused = stats(repo, {"README"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(param_of(refused.error(), "opciones"), "core.pager");
    git(repo, {"config", "--unset", "core.pager"});
    EXPECT_EQ(stats_ok(repo, {"README"}), changed);
    const auto config = repo / ".git" / "config";
    std::string text = slurp(config);
    const std::string before = "[core]\n";
    ASSERT_NE(text.find(before), std::string::npos);
    text.replace(text.find(before), before.size(), "[core]\n\tfsmonitor = x\n");
    struct stat mode {};
    ASSERT_EQ(::stat(config.c_str(), &mode), 0);
    write_file(config, text, mode.st_mode & 07777);
    refused = stats(repo, {"README"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(param_of(refused.error(), "opciones"), "core.fsmonitor");
    git(repo, {"config", "--unset", "core.fsmonitor"});
    EXPECT_EQ(stats_ok(repo, {"README"}), changed);

    // A HEAD whose commit went (its ref removed, `.git` itself untouched) answers as a repository without one.
    logging_git();
    git(repo, {"update-ref", "-d", "HEAD"});
    EXPECT_EQ(stats_ok(repo, {"README"}), ordered_json::array({entry("README", "new", 1)}));
    EXPECT_TRUE(hookless_gone_soon());

    // The same folder moved away and another repository put in its place is opened afresh.
    const auto moved = projects_ / "movido";
    fs::rename(repo, moved);
    make_repo();
    EXPECT_EQ(stats_ok(repo, {"README"}), ordered_json::array({entry("README", "clean")}));
}

TEST_F(GitDiffTest, AConfigurationThatRunsCommandsIsRefusedBeforeAnyComparison) {
    const auto repo = make_repo();
    git(repo, {"config", "core.pager", "cat"});
    write_file(repo / "README", "cambiado\n");
    logging_git();
    auto refused = stats(repo, {"README"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "GIT_DISABLED");
    EXPECT_EQ(param_of(refused.error(), "opciones"), "core.pager");
    EXPECT_EQ(git_calls().size(), 2u) << ::testing::PrintToString(git_calls());
    EXPECT_TRUE(hookless_gone_soon());
}

TEST_F(GitDiffTest, AProjectFolderWithALineFeedInItsName) {
    const auto repo = make_repo("con\nlinea");
    write_file(repo / "README", "otra\nlinea\n");
    EXPECT_EQ(stats_ok(repo, {"README", "nada"}),
              ordered_json::array({entry("README", "changed", 2, 1), entry("nada", "missing")}));
    const auto fresh = make_repo("sin\ncommit", false);
    EXPECT_EQ(stats_ok(fresh, {"nada"}), ordered_json::array({entry("nada", "missing")}));
}

TEST_F(GitDiffTest, MovedFileIsDeletedAndNew) {
    const auto repo = make_repo();
    git(repo, {"mv", "README", "LEEME"});
    EXPECT_EQ(stats_ok(repo, {"README", "LEEME"}),
              ordered_json::array({entry("README", "deleted", 0, 1), entry("LEEME", "new", 1)}));
}

}  // namespace
}  // namespace savrun::workspace
