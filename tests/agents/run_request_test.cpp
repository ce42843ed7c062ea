#include "agents/run_request.h"

#include <gtest/gtest.h>

#include "agents/run_result.h"
#include "support/error_text.h"

namespace savrun::agents {
namespace {

using Json = nlohmann::ordered_json;

Json full_request() {
    return Json::parse(R"({
        "identity": {"userId": "0f9c8a52-6d1e-4c3b-9a7f-2b8e5d4c1a60", "generation": 4},
        "runId": "r1", "agent": "codex", "cwd": "/proyectos/app", "prompt": "Arregla el test",
        "model": "gpt-5", "allowEdits": true, "effort": "high", "timeoutSecs": 600, "idleSecs": 30,
        "resume": "ses-1", "terminal": "project", "allowedCommands": ["git", "npm"],
        "graph": "/proyectos/app/.savrun/graphify-out/graph.json",
        "mcpServers": [{"name": "jira", "transport": "http", "url": "https://mcp.example/sse", "hasAuth": true},
                       ["fs", "stdio", "npx servidor"]],
        "projectId": "3f1c2d4e-0000-4000-8000-000000000001", "privateSkills": ["me:revisar"],
        "team": {"skills": [{"id": "a", "content": "# A"}, ["b", "# B"]], "read": true},
        "desconocida": 1
    })");
}

Json minimal_request() {
    return Json::parse(R"({"runId": "r1", "agent": "claude", "cwd": "/p", "prompt": "hola", "allowEdits": false})");
}

std::string reason_of(const Json& req) {
    const auto read = read_run_request(req);
    return read ? "<ok>" : read.error().into_string();
}

TEST(RunRequestReader, ReadsEveryField) {
    const auto req = read_run_request(full_request());
    ASSERT_TRUE(req) << req.error().into_string();
    EXPECT_EQ(req->identity, (core::Identity{"0f9c8a52-6d1e-4c3b-9a7f-2b8e5d4c1a60", 4}));
    EXPECT_EQ(req->agent, core::AgentKind::Codex);
    EXPECT_EQ(req->timeout_secs, 600u);
    EXPECT_EQ(req->idle_secs, 30u);
    EXPECT_EQ(req->allowed_commands, (std::vector<std::string>{"git", "npm"}));
    ASSERT_EQ(req->mcp_servers.size(), 2u);
    EXPECT_TRUE(req->mcp_servers[0].has_auth);
    EXPECT_EQ(req->mcp_servers[1].command, "npx servidor");
    ASSERT_TRUE(req->team);
    EXPECT_EQ(req->team->skills, (std::vector<TeamSkill>{{"a", "# A"}, {"b", "# B"}}));
    EXPECT_TRUE(req->team->read);
}

TEST(RunRequestReader, AbsentAndNullOptionalsAreNoneAndListsEmpty) {
    auto with_nulls = minimal_request();
    for (const auto* key : {"identity", "model", "effort", "timeoutSecs", "idleSecs", "resume", "terminal", "graph",
                            "projectId", "team"})
        with_nulls[key] = nullptr;
    for (const auto& given : {minimal_request(), with_nulls}) {
        const auto req = read_run_request(given);
        ASSERT_TRUE(req) << req.error().into_string();
        EXPECT_FALSE(req->identity);
        EXPECT_FALSE(req->timeout_secs);
        EXPECT_FALSE(req->idle_secs);
        EXPECT_FALSE(req->team);
        EXPECT_TRUE(req->allowed_commands.empty());
        EXPECT_TRUE(req->mcp_servers.empty());
        EXPECT_TRUE(req->private_skills.empty());
    }
}

TEST(RunRequestReader, MissingRequiredFieldsInDeclaredOrder) {
    auto req = full_request();
    req.erase("allowEdits");
    EXPECT_EQ(reason_of(req), "missing field `allowEdits`");
    req.erase("cwd");
    req.erase("runId");
    EXPECT_EQ(reason_of(req), "missing field `runId`");
}

TEST(RunRequestReader, RefusedValues) {
    struct Case {
        const char* key;
        Json value;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"allowedCommands", nullptr, "invalid type: unit value, expected a sequence"},
        {"mcpServers", nullptr, "invalid type: unit value, expected a sequence"},
        {"privateSkills", nullptr, "invalid type: unit value, expected a sequence"},
        {"allowedCommands", Json::array({"git", 3}), "invalid type: integer `3`, expected a string"},
        {"allowEdits", nullptr, "invalid type: unit value, expected a boolean"},
        {"runId", 7, "invalid type: integer `7`, expected a string"},
        {"timeoutSecs", -1, "invalid value: integer `-1`, expected u64"},
        {"timeoutSecs", 1.5, "invalid type: floating point `1.5`, expected u64"},
        {"mcpServers", Json::parse(R"([{"name": "x"}])"), "missing field `transport`"},
        {"mcpServers", Json::parse(R"([{"name": "x", "transport": "http", "url": null}])"),
         "invalid type: unit value, expected a string"},
        {"team", Json::parse(R"({"skills": [["solo"]]})"), "invalid length 1, expected struct TeamSkill with 2 elements"},
        {"team", Json::parse(R"({"skills": [{"id": "a"}]})"), "missing field `content`"},
    };
    for (const auto& c : cases) {
        auto req = minimal_request();
        req[c.key] = c.value;
        EXPECT_EQ(reason_of(req), c.reason) << c.key << " = " << c.value.dump();
    }
    EXPECT_EQ(reason_of(Json::array()), "invalid type: sequence, expected struct RunRequest");
}

// The agent is read as its exact lower-case name, or {"name": null}.
TEST(RunRequestReader, AgentIsReadByItsExactName) {
    auto req = minimal_request();
    req["agent"] = "Claude";
    const auto refused = reason_of(req);
    EXPECT_TRUE(refused.starts_with("unknown variant `Claude`, expected one of `claude`, `codex`, `antigravity`"))
        << refused;
    EXPECT_NE(refused.find("`grok`"), std::string::npos);
    req["agent"] = Json::parse(R"({"claude": null})");
    const auto read = read_run_request(req);
    ASSERT_TRUE(read) << read.error().into_string();
    EXPECT_EQ(read->agent, core::AgentKind::Claude);
}

TEST(RunRequestFields, AFieldGivenTwiceIsRefused) {
    struct Case {
        std::string args;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {R"({"req": {"runId": "a", "cwd": "/p", "runId": "b"}})", "duplicate field `runId`"},
        {R"({"req": {"team": {"read": true, "read": false}}})", "duplicate field `read`"},
        {R"({"req": {"team": {"skills": [{"id": "a", "content": "x", "id": "b"}]}}})", "duplicate field `id`"},
        {R"({"req": {"team": [[{"content": "x", "content": "y"}], true]}})", "duplicate field `content`"},
        {R"({"id": 3, "cmd": "run_agent", "args": {"req": {"prompt": "a", "prompt": "b"}}})",
         "duplicate field `prompt`"},
    };
    for (const auto& c : cases) {
        const auto checked = check_run_request_fields(c.args);
        ASSERT_FALSE(checked) << c.args;
        EXPECT_EQ(checked.error().into_string(), c.reason);
    }
    // Repeats that the request's own fields do not cover are left alone:
    // unknown keys, an MCP server (last value wins), other arguments.
    for (const auto* fine : {R"({"req": {"otra": 1, "otra": 2, "runId": "a"}})",
                             R"({"req": {"mcpServers": [{"name": "a", "name": "b", "transport": "http"}]}})",
                             R"({"req": {"runId": "a"}, "x": {"runId": 1, "runId": 2}})",
                             R"({"req": {"runId": "a", "identity": {"userId": "u", "userId": "v"}}})"})
        EXPECT_TRUE(check_run_request_fields(fine)) << fine;
    EXPECT_TRUE(check_run_request_fields(full_request().dump().insert(0, R"({"req": )") + "}"));
}

TEST(RunResultWriter, EveryKeyInItsOrderWithNullsForNone) {
    RunResult result;
    result.stdout_text = "hecho";
    result.duration_ms = 1234;
    const auto written = run_result_json(result).dump();
    EXPECT_EQ(written,
              R"({"exitCode":null,"stdout":"hecho","stderr":"","failure":null,"durationMs":1234,"usage":null,)"
              R"("graphCalls":[],"sessionId":null,"progress":[],"toolsUsed":[],"steps":[]})");
}

TEST(RunResultWriter, FilledResult) {
    RunResult result;
    result.exit_code = -1;
    result.failure = RunFailure::Limit;
    result.usage = RunUsage{100, 40, 7};
    result.graph_calls = {{"query", "¿quién llama a f?", 12, 900, 3}};
    result.session_id = "ses-9";
    result.progress = {"tests en verde"};
    result.tools_used = {{ToolKind::Mcp, "graphify", 1}};
    result.steps = {{RunStep{StepKind::Say, StepLevel::Info, "Listo", std::nullopt, std::nullopt}, 42}};
    EXPECT_EQ(run_result_json(result).dump(),
              R"({"exitCode":-1,"stdout":"","stderr":"","failure":"limit","durationMs":0,)"
              R"("usage":{"input":100,"cached":40,"output":7},)"
              R"("graphCalls":[{"tool":"query","input":"¿quién llama a f?","tokens":12,"rawTokens":900,"files":3}],)"
              R"("sessionId":"ses-9","progress":["tests en verde"],)"
              R"("toolsUsed":[{"kind":"mcp","key":"graphify","count":1}],)"
              R"("steps":[{"t":42,"kind":"say","level":"info","text":"Listo"}]})");
}

TEST(RunResultWriter, NotLaunched) {
    const auto json = run_result_json(not_launched_result(3));
    EXPECT_EQ(json["failure"], "cancelled");
    EXPECT_TRUE(json["exitCode"].is_null());
    EXPECT_EQ(json["stderr"], "No se lanzó: se detuvo el trabajo antes de empezar.");
}

}  // namespace
}  // namespace savrun::agents
