#include "core/agent_kind.h"

#include <gtest/gtest.h>

using savrun::core::AgentKind;
using savrun::core::read_agent_kind;

TEST(ReadAgentKind, AcceptsExactNamesAndSingleNullMember) {
    using nlohmann::json;
    EXPECT_EQ(read_agent_kind(json("claude")), AgentKind::Claude);
    EXPECT_EQ(read_agent_kind(json("grok")), AgentKind::Grok);
    EXPECT_EQ(read_agent_kind(json::parse(R"({"codex": null})")), AgentKind::Codex);
    for (const char* bad : {R"("Claude")", R"(" claude")", R"({"claude": {}})", "{}", "0", "null", "[]",
                            R"({"claude": null, "codex": null})", R"({"nobody": null})"}) {
        EXPECT_FALSE(read_agent_kind(json::parse(bad))) << bad;
    }
    EXPECT_EQ(read_agent_kind(json::object()).error(), "invalid length 0, expected map with a single key");
    EXPECT_EQ(read_agent_kind(json::parse(R"({"claude": 1})")).error(),
              "invalid type: integer `1`, expected unit variant");
}
