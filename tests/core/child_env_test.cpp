#include "core/child_env.h"

#include <fcntl.h>

#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "core/refreshed_path.h"
#include "support/run_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

using namespace savrun::core;
using savrun::platform::StdioMode;
using savrun::testing::ScopedEnv;
using savrun::testing::TempDir;

namespace {

struct ProbeReport {
    std::map<std::string, std::string> env;
    std::map<std::string, std::string> facts;
};

// Starts the probe as `command` describes and reads its report.
ProbeReport run_probe(Command command) {
    command.stdout_mode(StdioMode::Pipe);
    auto child = savrun::platform::spawn(command.spawn_spec());
    EXPECT_TRUE(child.has_value());
    if (!child) return {};
    auto result = savrun::testing::collect(std::move(*child), std::chrono::seconds(10));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    ProbeReport report;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        auto space = line.find(' ');
        auto kind = line.substr(0, space), rest = line.substr(space + 1);
        if (kind == "env") {
            auto eq = rest.find('=');
            report.env[rest.substr(0, eq)] = rest.substr(eq + 1);
        } else {
            report.facts[kind] = rest;
        }
    }
    return report;
}

// The application's environment for one test: none of the allowed variables
// but those given, plus variables that must never pass.
void controlled_parent_env(ScopedEnv& env, const std::map<std::string, std::string>& allowed) {
    for (auto name : kAllowedChildVariables) env.unset(std::string(name));
    for (const auto& [name, value] : allowed) env.set(name, value);
    env.set("OPENAI_API_KEY", "sk-secret-value")
        .set("SAVRUN_T_SECRET", "hunter2")
        .set("home", "/lower-case-name")
        .set("Display", ":77");
}

}  // namespace

TEST(ChildEnv, ChildSeesOnlyAllowedVariablesRefreshedPathAndSwitches) {
    const std::map<std::string, std::string> parent = {
        {"HOME", "/home/ana"},          {"LANG", "es_MX.UTF-8"},
        {"USER", "ana"},                {"DISPLAY", ":9"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"}, {"https_proxy", "http://proxy:3128"},
        {"NO_PROXY", "localhost"},      {"TMPDIR", "/tmp"},
        {"PULSE_SERVER", "unix:/run/user/1000/pulse/native"},
    };
    ScopedEnv env;
    controlled_parent_env(env, parent);
    env.set("PATH", "/process/only/bin");
    store_refreshed_path("/usr/local/bin:/usr/bin:/bin");

    Command command(savrun::testing::fake_binary("child_probe"));
    command.env("SET_BEFORE", "dropped").env("HOME", "/before");
    apply_child_env(command);
    command.env("SET_AFTER", "kept");

    auto expected = parent;
    expected.insert({{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                     {"AGY_CLI_DISABLE_AUTO_UPDATE", "1"},
                     {"DISABLE_AUTOUPDATER", "1"},
                     {"GROK_DISABLE_AUTOUPDATER", "1"},
                     {"SET_AFTER", "kept"}});
    EXPECT_EQ(run_probe(command).env, expected);
}

TEST(ChildEnv, CallerValueSetAfterwardsReplacesTheCopiedOne) {
    ScopedEnv env;
    controlled_parent_env(env, {{"HOME", "/home/ana"}});
    store_refreshed_path("/usr/bin");
    Command command(savrun::testing::fake_binary("child_probe"));
    apply_child_env(command);
    command.env("HOME", "/profile/claude").env("DISABLE_AUTOUPDATER", "0");
    auto report = run_probe(command);
    EXPECT_EQ(report.env["HOME"], "/profile/claude");
    EXPECT_EQ(report.env["DISABLE_AUTOUPDATER"], "0");
    // Exactly one entry per name reaches the child.
    auto envp = command.child_envp();
    EXPECT_EQ(std::count_if(envp.begin(), envp.end(), [](auto& e) { return e.starts_with("HOME="); }), 1);
}

TEST(ChildEnv, EveryAllowedVariableIsCopiedByExactNameOnlyWhenPresent) {
    ScopedEnv env;
    controlled_parent_env(env, {});
    store_refreshed_path("/usr/bin");
    Command none(savrun::testing::fake_binary("child_probe"));
    apply_child_env(none);
    auto envp = none.child_envp();
    EXPECT_EQ(envp, (std::vector<std::string>{"PATH=/usr/bin", "AGY_CLI_DISABLE_AUTO_UPDATE=1",
                                              "DISABLE_AUTOUPDATER=1", "GROK_DISABLE_AUTOUPDATER=1"}));

    for (auto name : kAllowedChildVariables) {
        if (name != "PATH") env.set(std::string(name), "v-" + std::string(name));
    }
    Command all(savrun::testing::fake_binary("child_probe"));
    apply_child_env(all);
    for (auto name : kAllowedChildVariables) {
        if (name != "PATH") {
            EXPECT_EQ(all.env_value(name), "v-" + std::string(name)) << name;
        }
    }
}

TEST(ChildEnv, ChildLeadsItsOwnGroupReadsDevNullAndInheritsNoDescriptor) {
    ScopedEnv env;
    controlled_parent_env(env, {});
    store_refreshed_path("/usr/bin");
    // A descriptor some library opened without close-on-exec.
    int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    Command command(savrun::testing::fake_binary("child_probe"));
    apply_child_env(command);
    EXPECT_TRUE(command.creation_flags().no_console);
    auto report = run_probe(command);
    ::close(leaked);
    EXPECT_EQ(report.facts["own_group"], "1");
    EXPECT_EQ(report.facts["stdin_null"], "1");
    std::set<std::string> fds;
    std::istringstream list(report.facts["fds"]);
    for (std::string fd; std::getline(list, fd, ',');) fds.insert(fd);
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
}

TEST(ChildEnv, TempDirCommandRunsInTheSystemTemporaryFolder) {
    TempDir tmp;
    ScopedEnv env;
    controlled_parent_env(env, {{"TMPDIR", tmp.path().string()}});
    store_refreshed_path("/usr/bin");
    auto command = temp_dir_command(savrun::testing::fake_binary("child_probe"));
    auto report = run_probe(command);
    EXPECT_EQ(report.facts["cwd"], tmp.path().string());
    EXPECT_EQ(report.env["TMPDIR"], tmp.path().string());
    EXPECT_EQ(report.env.count("SAVRUN_T_SECRET"), 0u);
}

namespace savrun::core {
namespace {

// npm's own settings and Node's extra certificates reach npm and npx; other
// variables stay out, and a value the caller set is kept.
TEST(ChildEnv, NpmSettingsOfTheUserReachNpm) {
    testing::ScopedEnv env;
    env.set("npm_config_registry", "https://espejo.example/npm/")
        .set("NPM_CONFIG_//espejo.example/npm/:_authToken", "token-de-prueba")
        .set("NODE_EXTRA_CA_CERTS", "/etc/ssl/empresa.pem")
        .set("npm_config_cache", "/home/ana/.npm")
        .set("npm_config_", "vacio")
        .set("NODE_OPTIONS", "--inspect");
    Command command("npm");
    apply_child_env(command);
    command.env("npm_config_cache", "/perfil/.npm");
    pass_npm_settings(command);
    EXPECT_EQ(command.env_value("npm_config_registry"), "https://espejo.example/npm/");
    EXPECT_EQ(command.env_value("NPM_CONFIG_//espejo.example/npm/:_authToken"), "token-de-prueba");
    EXPECT_EQ(command.env_value("NODE_EXTRA_CA_CERTS"), "/etc/ssl/empresa.pem");
    EXPECT_EQ(command.env_value("npm_config_cache"), "/perfil/.npm");
    EXPECT_EQ(command.env_value("npm_config_"), std::nullopt);
    EXPECT_EQ(command.env_value("NODE_OPTIONS"), std::nullopt);
}

}  // namespace
}  // namespace savrun::core
