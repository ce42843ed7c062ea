#include "core/agent_kind_json.h"
#include "support/error_text.h"

#include <gtest/gtest.h>

using namespace savrun::core;
using nlohmann::json;

TEST(AgentKindJson, AcceptsTheNameOrASingleNullMember) {
    EXPECT_EQ(read_agent_kind(json("claude")), AgentKind::Claude);
    EXPECT_EQ(read_agent_kind(json::parse(R"({"claude":null})")), AgentKind::Claude);
    EXPECT_EQ(read_agent_kind(json::parse(R"({"grok":null})")), AgentKind::Grok);
    for (auto kind : kAllAgents) EXPECT_EQ(read_agent_kind(json(std::string(agent_name(kind)))), kind);
    EXPECT_EQ(read_agent_kind(nlohmann::ordered_json("opencode")), AgentKind::Opencode);
}

TEST(AgentKindJson, RejectsEverythingElseWithTheReadersMessage) {
    const std::string names =
        "`claude`, `codex`, `antigravity`, `ollama`, `qwen`, `deepagents`, `vibe`, `opencode`, `muse`, `kimi`, `grok`";
    struct Case {
        const char* json_text;
        std::string error;
    } cases[] = {
        {R"("Claude")", "unknown variant `Claude`, expected one of " + names},
        {R"(" claude")", "unknown variant ` claude`, expected one of " + names},
        {R"({"Claude":null})", "unknown variant `Claude`, expected one of " + names},
        {R"({"claude":{}})", "invalid type: map, expected unit"},
        {R"({"claude":0})", "invalid type: integer `0`, expected unit"},
        {R"({})", "invalid value: map, expected map with a single key"},
        {R"({"claude":null,"codex":null})", "invalid value: map, expected map with a single key"},
        {"0", "invalid type: integer `0`, expected string or map"},
        {"null", "invalid type: unit value, expected string or map"},
        {R"(["claude"])", "invalid type: sequence, expected string or map"},
    };
    for (const auto& c : cases) {
        auto result = read_agent_kind(json::parse(c.json_text));
        ASSERT_FALSE(result.has_value()) << c.json_text;
        EXPECT_EQ(result.error(), c.error) << c.json_text;
    }
}

TEST(AgentKindJson, WritesTheNameAsACompactMember) {
    nlohmann::ordered_json payload;
    payload["runId"] = "r1";
    json_write_agent_field(payload, "agent", AgentKind::Deepagents);
    EXPECT_EQ(payload.dump(), R"({"runId":"r1","agent":"deepagents"})");
    EXPECT_EQ(read_agent_kind(payload["agent"]), AgentKind::Deepagents);
}
