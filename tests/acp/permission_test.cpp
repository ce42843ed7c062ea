/*
 * Checks how the client answers an agent that asks for permission. The first tests screen shell
 * commands, given as a line or as words, against a list of allowed programs. The others send whole
 * requests through handle_session_request, which decides from the limits, picks one of the offered
 * options and reports refusals as steps. The session's shared state links the two, as it can hold
 * a command seen earlier under the same tool call id.
 */
#include "acp/permission.h"

#include <gtest/gtest.h>

namespace savrun::acp {
namespace {

using Kind = CommandCheck::Kind;

struct ScreenCase {
    // The allowed programs for this row alone.
    std::vector<std::string> allowed;
    const char* line;
    CommandCheck expected;
};

TEST(ShellScreening, CommandLinesAgainstTheAllowedList) {
    const std::vector<std::string> git{"git"};
    const std::vector<std::string> npm{"npm"};
    // Each program in a chain is judged, and the first one not listed is named. Names match
    // without regard to case or a final .exe in the line, but a path such as ./git doesn't match
    // git, and an entry "git.exe" doesn't match it either. cd passes unlisted. Substitutions,
    // subshells, open quotes and a trailing backslash make a line unreviewable, while single
    // quotes turn $(id) into plain text, so there only echo is at fault. NODE_ENV and CI may stand
    // before a command; FOO may only stand as a command of its own.
    const ScreenCase cases[] = {
        {git, "git status", CommandCheck::allowed()},
        {git, "Git.EXE status", CommandCheck::allowed()},
        {git, "./git status", CommandCheck::not_listed("./git")},
        {git, "C:/tools/git.exe status", CommandCheck::not_listed("C:/tools/git.exe")},
        {{"git.exe"}, "git status", CommandCheck::not_listed("git")},
        {npm, "cd app && npm test", CommandCheck::allowed()},
        {npm, "npm test &", CommandCheck::allowed()},
        {npm, "npm test; del x", CommandCheck::not_listed("del")},
        {npm, "npm test 2>&1 | more", CommandCheck::not_listed("more")},
        {npm, "npm run a \\\n&& npm test", CommandCheck::allowed()},
        {npm, "echo $(whoami)", CommandCheck::unreviewable()},
        {npm, "echo `whoami`", CommandCheck::unreviewable()},
        {npm, "echo \"$(id)\"", CommandCheck::unreviewable()},
        {npm, "(cd x)", CommandCheck::unreviewable()},
        {npm, "echo 'open", CommandCheck::unreviewable()},
        {npm, "npm test \\", CommandCheck::unreviewable()},
        {npm, "echo '$(id)'", CommandCheck::not_listed("echo")},
        {npm, "PATH=x npm", CommandCheck::unreviewable()},
        {npm, "path=x npm test", CommandCheck::unreviewable()},
        {npm, "LD_PRELOAD=x npm", CommandCheck::unreviewable()},
        {npm, "node_options=x node", CommandCheck::unreviewable()},
        {npm, "PYTHONPATH=x py", CommandCheck::unreviewable()},
        {npm, "FOO=1 npm test", CommandCheck::unreviewable()},
        {npm, "npm_config_script_shell=/tmp/x npm test", CommandCheck::unreviewable()},
        {npm, "PATH=/tmp/x; npm test", CommandCheck::unreviewable()},
        {npm, "NODE_ENV=production npm test", CommandCheck::allowed()},
        {npm, "CI=1 npm test", CommandCheck::allowed()},
        {npm, "NODE_ENV=production rm x", CommandCheck::not_listed("rm")},
        {npm, "FOO=1", CommandCheck::unknown()},
        {npm, "FOO=1; npm test", CommandCheck::allowed()},
        {npm, "", CommandCheck::unknown()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(check_command_line(c.line, c.allowed), c.expected);
    }
}

TEST(ShellScreening, CommandsGivenAsWords) {
    const std::vector<std::string> npm{"npm"};
    // Wraps a command the way a tool call carries it, under rawInput.
    auto call = [](nlohmann::json command) { return Json{{"rawInput", {{"command", command}}}}; };
    EXPECT_EQ(check_tool_command(call({"npm", "test"}), npm), CommandCheck::allowed());
    // A word is not split at the semicolon as a line would be; the whole command becomes
    // unreviewable.
    EXPECT_EQ(check_tool_command(call({"npm", "test;x"}), npm), CommandCheck::unreviewable());
    EXPECT_EQ(check_tool_command(call({R"(C:\node\npm.cmd)", "install"}), npm),
              CommandCheck::not_listed(R"(C:\node\npm.cmd)"));
    // A blank command counts as missing, so cmd is read in its place.
    EXPECT_EQ(check_tool_command(Json{{"rawInput", {{"command", " "}, {"cmd", "npm ci"}}}}, npm),
              CommandCheck::allowed());
    // One item that is not text makes the whole list unknown, even though npm itself is allowed.
    EXPECT_EQ(check_tool_command(Json{{"rawInput", {{"command", {"npm", 1}}}}}, npm), CommandCheck::unknown());
    EXPECT_EQ(check_tool_command(Json::object(), npm), CommandCheck::unknown());
}

// ---- Requests ----------------------------------------------------------------

struct Handler {
    // The context that requests are handled with, plus the steps it reports. The sink captures
    // this, so a Handler has to stay where it was built: a copy would still write to the first
    // one's steps.
    SessionRequestContext context;
    std::vector<core::RunStep> steps;

    explicit Handler(PermissionLimits limits) {
        context.limits = std::move(limits);
        context.shared = std::make_shared<SessionShared>(std::chrono::steady_clock::now());
        context.step_sink = [this](std::span<const core::RunStep> list) {
            steps.insert(steps.end(), list.begin(), list.end());
        };
    }

    // By default the agent offers "si" to allow and "no" to reject, so the id in the answer shows
    // what was decided.
    AcpOutcome ask(const Json& tool_call, Json options = Json::array({{{"kind", "allow_once"}, {"optionId", "si"}},
                                                                       {{"kind", "reject_once"}, {"optionId", "no"}}})) {
        return handle_session_request(context, "session/request_permission",
                                      Json{{"sessionId", "s"}, {"toolCall", tool_call}, {"options", options}});
    }
};

Json selected(const char* id) { return Json{{"outcome", {{"outcome", "selected"}, {"optionId", id}}}}; }

TEST(PermissionRequests, ExecuteIsRefusedWhileCommandsAreNotAllowed) {
    // rm is on the list here, so the refusal can come only from the fourth value, the switch for
    // commands, which is off.
    Handler handler(PermissionLimits{{"rm"}, {}, true, false, true});
    EXPECT_EQ(handler.ask({{"toolCallId", "c1"}, {"kind", "execute"}, {"title", "Borrar"},
                           {"rawInput", {{"command", "rm x"}}}}),
              selected("no"));
    ASSERT_EQ(handler.steps.size(), 1u);
    EXPECT_EQ(handler.steps[0], (core::RunStep{core::StepKind::Warn, core::StepLevel::Warn,
                                               "Se rechazó «Borrar»: no está permitido en este modo", std::nullopt,
                                               std::nullopt}));
}

TEST(PermissionRequests, ANotListedProgramIsNamedAloneInTheRefusal) {
    Handler handler(PermissionLimits{{"git"}, {}, false, true, false});
    EXPECT_EQ(handler.ask({{"toolCallId", "c1"}, {"kind", "execute"}, {"title", "rm -rf x"},
                           {"rawInput", {{"command", "rm -rf x"}}}}),
              selected("no"));
    ASSERT_EQ(handler.steps.size(), 1u);
    // The title is quoted in full, but as the cause only the program rm is named, without its
    // arguments.
    EXPECT_EQ(handler.steps[0].text, "Se rechazó «rm -rf x»: «rm» no está en la lista de comandos permitidos");
    EXPECT_EQ(handler.ask({{"toolCallId", "c2"}, {"kind", "execute"}, {"rawInput", {{"command", "git status"}}}}),
              selected("si"));
    // Still one step: an allowed request reports nothing.
    EXPECT_EQ(handler.steps.size(), 1u);
}

TEST(PermissionRequests, DismissalsAndUnusableOptionsAnswerCancelled) {
    Handler handler(PermissionLimits{{}, {}, false, false, false});
    // An id that starts with interaction_ is dismissed: the answer is cancelled, and no refusal is
    // reported.
    EXPECT_EQ(handler.ask({{"toolCallId", "interaction_7"}, {"kind", "edit"}}), cancelled_outcome());
    EXPECT_TRUE(handler.steps.empty());
    // The first reject option has a blank id. The answer is then cancelled; the second option,
    // though usable, is not tried.
    EXPECT_EQ(handler.ask({{"toolCallId", "e1"}, {"kind", "edit"}},
                          Json::array({{{"kind", "reject_once"}, {"optionId", "  "}},
                                       {{"kind", "reject_once"}, {"optionId", "no"}}})),
              cancelled_outcome());
    // Reading is allowed, but with no options there is nothing to select. The next call, with the
    // default options, gets "si".
    EXPECT_EQ(handler.ask({{"toolCallId", "r1"}, {"kind", "read"}}, nullptr), cancelled_outcome());
    EXPECT_EQ(handler.ask({{"toolCallId", "r2"}, {"kind", "read"}}), selected("si"));
}

TEST(PermissionRequests, OtherMethodsAreNotServed) {
    Handler handler(PermissionLimits{});
    const auto answer = handle_session_request(handler.context, "fs/read_text_file", Json{{"path", "/x"}});
    ASSERT_FALSE(answer);
    // -32601 is JSON-RPC's code for an unknown method. The reply is an error, not a permission
    // outcome.
    EXPECT_EQ(answer.error(), (AcpRpcError{-32601, "fs/read_text_file no está soportado por Savrun", std::nullopt}));
}

TEST(PermissionRequests, ACommandRememberedFromTheToolCallIsJudged) {
    Handler handler(PermissionLimits{{"npm"}, {}, false, true, false});
    // The request's own rawInput, "x", names no command, so the one stored under the id t9 is
    // judged. A stored command may be a list of words, as here, or a line, as for t10, where npm
    // passes and curl does not.
    handler.context.shared->state.tool_commands["t9"] = ToolCommand(std::vector<std::string>{"npm", "test"});
    EXPECT_EQ(handler.ask({{"toolCallId", "t9"}, {"kind", "execute"}, {"rawInput", "x"}}), selected("si"));
    handler.context.shared->state.tool_commands["t10"] = ToolCommand(std::string("npm test && curl x"));
    EXPECT_EQ(handler.ask({{"toolCallId", "t10"}, {"kind", "execute"}, {"title", "t"}}), selected("no"));
    ASSERT_EQ(handler.steps.size(), 1u);
    EXPECT_EQ(handler.steps[0].text, "Se rechazó «t»: «curl» no está en la lista de comandos permitidos");
}

TEST(PermissionRequests, KindsFollowTheSwitchesAndConnectorsTheirNames) {
    struct Case {
        Json tool_call;
        std::vector<SessionConnector> connectors;
        PermissionDecision expected;
    };
    // An empty tool list admits every tool of the connector; the next one admits only search.
    const std::vector<SessionConnector> jira{{"jira", {}}};
    const std::vector<SessionConnector> jira_search{{"jira", {"search"}}};
    // Names are compared as whole words: "jira search issues" has the tool search, but "jira
    // research", "jirafa" and the tool search_issues don't match. Case is ignored, and the
    // connector may be found in the toolCallId, as in JIRA-1. A call with neither a known kind nor
    // a connector is refused.
    const Case cases[] = {
        {{{"kind", "read"}}, {}, PermissionDecision::Allow},
        {{{"kind", "switch_mode"}}, {}, PermissionDecision::Allow},
        {{{"kind", "edit"}}, {}, PermissionDecision::Refuse},
        {{{"kind", "fetch"}}, {}, PermissionDecision::Allow},
        {{{"title", "mcp__jira__search_issues"}}, jira, PermissionDecision::Allow},
        {{{"title", "mcp__jira__search_issues"}}, jira_search, PermissionDecision::Refuse},
        {{{"title", "jira search issues"}}, jira_search, PermissionDecision::Allow},
        {{{"title", "jira research"}}, jira_search, PermissionDecision::Refuse},
        {{{"title", "jirafa search"}}, jira, PermissionDecision::Refuse},
        {{{"kind", "other"}, {"toolCallId", "JIRA-1"}}, jira, PermissionDecision::Allow},
        {{{"title", "algo"}}, {}, PermissionDecision::Refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool_call.dump());
        // Of the three switches only the last is on, which lets fetch through while edit is
        // refused.
        const PermissionLimits limits{{}, c.connectors, false, false, true};
        EXPECT_EQ(decide_permission(Json{{"toolCall", c.tool_call}}, limits), c.expected);
    }
}

TEST(SessionCapture, KeepsTheFirstFortyLinesCut) {
    SessionShared shared(std::chrono::steady_clock::now());
    // Sends 50 lines, the first 400 characters long. It must be cut to 300, and with a limit of 40
    // the last line kept is number 39, so later lines are dropped and don't push out earlier ones.
    for (int i = 0; i < 50; ++i) capture_line(shared, i == 0 ? std::string(400, 'a') : "línea " + std::to_string(i));
    ASSERT_EQ(shared.state.captured_lines.size(), 40u);
    EXPECT_EQ(shared.state.captured_lines[0], std::string(300, 'a'));
    EXPECT_EQ(shared.state.captured_lines[39], "línea 39");
}

}  // namespace
}  // namespace savrun::acp
