#include "agents/agent_args.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace savrun::agents {
namespace {

using core::AgentKind;
using Args = std::vector<std::string>;

RunRequest request(AgentKind agent) {
    RunRequest r;
    r.run_id = "run_7/x-1";
    r.agent = agent;
    r.cwd = "/p";
    r.prompt = "hola";
    return r;
}

Args args_of(const RunRequest& r, const McpRunConfig* config = nullptr, AgentArgsPaths paths = {}) {
    auto args = build_agent_args(r, config, paths);
    EXPECT_TRUE(args) << (args ? "" : args.error().into_string());
    return args ? *args : Args{};
}

// The element after `flag`, none when the flag is missing.
std::optional<std::string> after(const Args& args, std::string_view flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end() || it + 1 == args.end()) return std::nullopt;
    return *(it + 1);
}

std::string param(const base::AppError& error, std::string_view name) {
    for (const auto& [key, value] : error.params())
        if (key == name) return value;
    return "<none>";
}

bool has(const Args& args, std::string_view value) { return std::find(args.begin(), args.end(), value) != args.end(); }

TEST(AgentArgs, ValidationFailuresByTable) {
    struct Case {
        const char* name;
        std::function<void(RunRequest&)> change;
        std::string code;
        std::string param;
        std::string value;
    };
    const std::vector<Case> cases = {
        {"effort Max", [](RunRequest& r) { r.effort = "Max"; }, "AGENTS_EFFORT_INVALID", "nivel", "Max"},
        {"model with a blank", [](RunRequest& r) { r.model = "gpt 5"; }, "AGENTS_MODEL_INVALID", "modelo", "gpt 5"},
        {"resume of 129 letters", [](RunRequest& r) { r.resume = std::string(129, 'a'); }, "AGENTS_SESSION_ID_INVALID",
         "sesion", std::string(129, 'a')},
        {"resume starting with -", [](RunRequest& r) { r.resume = "-abc"; }, "AGENTS_SESSION_ID_INVALID", "sesion", "-abc"},
        {"terminal Network", [](RunRequest& r) { r.terminal = "Network"; }, "AGENTS_TERMINAL_LEVEL_INVALID", "nivel",
         "Network"},
        {"bad command", [](RunRequest& r) { r.terminal = "project"; r.allowed_commands = {"git", "rm -rf"}; },
         "AGENTS_COMMAND_INVALID", "comando", "rm -rf"},
    };
    for (const auto& c : cases) {
        auto r = request(AgentKind::Claude);
        c.change(r);
        auto args = build_agent_args(r, nullptr, {});
        ASSERT_FALSE(args) << c.name;
        EXPECT_EQ(args.error().code(), c.code) << c.name;
        EXPECT_EQ(param(args.error(), c.param), c.value) << c.name;
    }
}

TEST(AgentArgs, BlanksMeanAbsentAndEffortIsTrimmed) {
    auto r = request(AgentKind::Claude);
    r.effort = " high ";
    r.resume = "   ";
    r.model = " ";
    auto args = args_of(r);
    EXPECT_EQ(after(args, "--effort"), "high");
    EXPECT_FALSE(has(args, "--resume"));
    EXPECT_FALSE(has(args, "--model"));
    // Commands are not checked where Bash is not allowed.
    r.allowed_commands = {"rm -rf"};
    EXPECT_TRUE(build_agent_args(r, nullptr, {}));
}

TEST(ClaudeArgs, ProjectTerminalWithAllowedCommands) {
    auto r = request(AgentKind::Claude);
    r.terminal = "project";
    r.allowed_commands = {"git", " MV "};
    auto args = args_of(r);
    EXPECT_EQ((Args(args.begin(), args.begin() + 6)),
              (Args{"-p", "--output-format", "stream-json", "--verbose", "--setting-sources", "user"}));
    EXPECT_EQ(after(args, "--allowedTools"), "Bash(git *),Bash(MV *)");
    EXPECT_EQ(after(args, "--disallowedTools"),
              "PowerShell,Bash(mkdir),Bash(mkdir *),Bash(touch),Bash(touch *),Bash(rm),Bash(rm *),Bash(rmdir),"
              "Bash(rmdir *),Bash(cp),Bash(cp *),Bash(sed),Bash(sed *)");
}

TEST(ClaudeArgs, NoTerminalForbidsShells) {
    auto args = args_of(request(AgentKind::Claude));
    EXPECT_EQ(after(args, "--disallowedTools"), "PowerShell,Bash");
    EXPECT_FALSE(has(args, "--allowedTools"));
    EXPECT_FALSE(has(args, "--permission-mode"));
}

TEST(ClaudeArgs, TeamAgents) {
    auto r = request(AgentKind::Claude);
    r.team = TeamGrant{};
    r.terminal = "project";
    auto args = args_of(r, nullptr, {std::nullopt, std::filesystem::path("/run/u/savrun-settings-run7x-1.json")});
    EXPECT_EQ(after(args, "--tools"), "") << "no read flag, no edits: an empty element";
    EXPECT_EQ(after(args, "--permission-mode"), "default");
    EXPECT_TRUE(has(args, "--strict-mcp-config"));
    EXPECT_EQ(after(args, "--settings"), "/run/u/savrun-settings-run7x-1.json");
    EXPECT_FALSE(has(args, "--disallowedTools"));

    r.team->read = true;
    r.allow_edits = true;
    args = args_of(r);
    EXPECT_EQ(after(args, "--tools"), "Read,Glob,Grep,Edit,Write,NotebookEdit,Bash");
    EXPECT_EQ(after(args, "--permission-mode"), "acceptEdits");
    EXPECT_EQ(after(args, "--settings"),
              (std::filesystem::temp_directory_path() / "savrun-settings-run7x-1.json").string());
}

TEST(ClaudeArgs, McpServersAndTheCodeMapAreAllowed) {
    McpRunConfig config;
    config.graph = {{"/t/graphify-mcp", "/p/map.json"}};
    config.servers = {mcp::McpServer{.name = "docs"}, mcp::McpServer{.name = "gh", .tools = {"a", "b"}}};
    config.config_path = "/run/u/savrun-mcp-run7x-1.json";
    auto r = request(AgentKind::Claude);
    r.model = "claude-sonnet-4.5";
    r.resume = "abc_1";
    auto args = args_of(r, &config, {std::filesystem::path("/w"), std::nullopt});
    EXPECT_EQ(after(args, "--allowedTools"), "mcp__graphify,mcp__docs,mcp__gh__a,mcp__gh__b");
    EXPECT_EQ(after(args, "--mcp-config"), "/run/u/savrun-mcp-run7x-1.json");
    EXPECT_EQ(after(args, "--add-dir"), "/w");
    EXPECT_EQ((Args(args.end() - 4, args.end())), (Args{"--model", "claude-sonnet-4.5", "--resume", "abc_1"}));
}

TEST(CodexArgs, SandboxAndOverrides) {
    auto r = request(AgentKind::Codex);
    r.allow_edits = true;
    r.terminal = "network";
    auto args = args_of(r);
    EXPECT_EQ((Args(args.begin(), args.begin() + 7)),
              (Args{"exec", "--skip-git-repo-check", "--color", "never", "--json", "-s", "danger-full-access"}));
    EXPECT_FALSE(has(args, "windows.sandbox=unelevated"));
    EXPECT_EQ(args.back(), "-");
    // An ordinary run says what `codex exec` does with approval requests;
    // a team run says it once, in its lockdown.
    EXPECT_EQ((Args(args.begin() + 7, args.begin() + 9)), (Args{"-c", "approval_policy=\"never\""}));

    r.team = TeamGrant{};
    r.allow_edits = false;
    args = args_of(r);
    EXPECT_EQ(after(args, "-s"), "read-only");
    EXPECT_TRUE(has(args, "windows.sandbox=unelevated"));
    const auto lockdown_start = std::find(args.begin(), args.end(), "--ignore-user-config");
    const auto lockdown_end = std::find(args.begin(), args.end(), "project_doc_max_bytes=0");
    ASSERT_NE(lockdown_start, args.end());
    EXPECT_EQ(lockdown_end - lockdown_start + 1, 70);
    EXPECT_EQ(std::count(args.begin(), args.end(), "approval_policy=\"never\""), 1);
}

TEST(CodexArgs, ResumePutsTheSessionBeforeTheFinalDash) {
    auto r = request(AgentKind::Codex);
    r.resume = "sess-1";
    r.effort = "high";
    r.model = "gpt-5";
    auto args = args_of(r);
    EXPECT_EQ((Args(args.begin(), args.begin() + 6)),
              (Args{"exec", "resume", "--skip-git-repo-check", "--json", "-c", "sandbox_mode=\"read-only\""}));
    EXPECT_FALSE(has(args, "--color"));
    EXPECT_EQ((Args(args.end() - 7, args.end())),
              (Args{"windows.sandbox=unelevated", "-m", "gpt-5", "-c", "model_reasoning_effort=high", "sess-1", "-",}));
}

TEST(CodexArgs, TheCodeMapIsLeftOutWhenItsPathHoldsAnApostrophe) {
    McpRunConfig config;
    config.graph = {{"/t/graphify-mcp", "/p/map.json"}};
    config.args = {"-c", "mcp_servers.docs.url='https://d'"};
    auto args = args_of(request(AgentKind::Codex), &config);
    EXPECT_TRUE(has(args, "mcp_servers.graphify.command='/t/graphify-mcp'"));
    EXPECT_TRUE(has(args, "mcp_servers.graphify.args=['/p/map.json']"));
    EXPECT_TRUE(has(args, "mcp_servers.docs.url='https://d'"));
    config.graph = {{"/t/o'brien/graphify-mcp", "/p/map.json"}};
    args = args_of(request(AgentKind::Codex), &config);
    EXPECT_FALSE(std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.find("graphify") != std::string::npos; }));
    EXPECT_TRUE(has(args, "mcp_servers.docs.url='https://d'"));
}

TEST(AntigravityArgs, ModelAndEffort) {
    struct Case {
        std::optional<std::string> model, effort;
        Args tail;
    };
    const std::vector<Case> cases = {
        {"x-high", "xhigh", {"--model", "x", "--effort", "high"}},
        {"claude-opus", "low", {"--model", "claude-opus"}},
        {std::nullopt, "max", {"--effort", "high"}},
        {"gemini-3", std::nullopt, {"--model", "gemini-3"}},
        {"m-low-medium", "low", {"--model", "m-low", "--effort", "low"}},
    };
    for (const auto& c : cases) {
        auto r = request(AgentKind::Antigravity);
        r.model = c.model;
        r.effort = c.effort;
        auto args = args_of(r);
        EXPECT_EQ((Args(args.begin() + 5, args.end())), c.tail);
    }
    auto r = request(AgentKind::Antigravity);
    r.allow_edits = true;
    r.team = TeamGrant{};
    r.resume = "c1";
    EXPECT_EQ(args_of(r), (Args{"--input-format", "stream-json", "--output-format", "stream-json", "--print=",
                                "--disable-slash-commands", "--mode", "accept-edits", "--conversation", "c1"}));
}

}  // namespace
}  // namespace savrun::agents
