#include "shell/entry_points.h"

#include <algorithm>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace savrun::shell {
namespace {

TEST(EntryPoints, SeventySevenCommandsFiveOfThemAnsweredAtOnce) {
    const auto rows = entry_points();
    ASSERT_EQ(rows.size(), kEntryPointCount);
    std::set<std::string_view> names;
    std::set<std::string_view> sync;
    for (const auto& row : rows) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        if (row.kind == EntryKind::Sync) sync.insert(row.name);
    }
    EXPECT_EQ(sync, (std::set<std::string_view>{"account_cancel_oauth", "paths_exist", "backend_status",
                                                "local_sb_cancel", "mcp_oauth_cancel"}));
    for (const auto name : sync) {
        EXPECT_FALSE(find_entry_point(name)->blocking) << name;
    }
}

TEST(EntryPoints, OnlyCommandsWithoutArgumentsOrApplicationLetTheCallGo) {
    std::set<std::string_view> answer_only;
    for (const auto& row : entry_points()) {
        if (row.needs_invocation) continue;
        answer_only.insert(row.name);
        EXPECT_TRUE(row.args.empty()) << row.name;
        EXPECT_EQ(row.kind, EntryKind::Async) << row.name;
    }
    EXPECT_EQ(answer_only, (std::set<std::string_view>{"account_status", "account_sign_out", "account_list",
                                                       "db_status", "local_sb_status", "local_sb_stop",
                                                       "local_sb_reset", "local_sb_use", "local_sb_update_schema",
                                                       "local_sb_users"}));
}

TEST(EntryPoints, ArgumentsInReadingOrderWithOptionalIdentityLast) {
    const auto* agent_auth = find_entry_point("agent_auth");
    ASSERT_TRUE(agent_auth);
    ASSERT_EQ(agent_auth->args.size(), 3u);
    EXPECT_EQ(agent_auth->args[0].type, ArgType::Agent);
    EXPECT_EQ(agent_auth->args[1].key, "force");
    EXPECT_EQ(agent_auth->args[2].type, ArgType::Identity);
    for (const auto& row : entry_points()) {
        for (std::size_t i = 0; i < row.args.size(); ++i) {
            if (row.args[i].type != ArgType::Identity) continue;
            EXPECT_TRUE(row.args[i].optional) << row.name;
            EXPECT_EQ(i + 1, row.args.size()) << row.name;
        }
    }
    EXPECT_FALSE(find_entry_point("run_agent")) << "attached with the run's preparation";
    EXPECT_EQ(find_entry_point("paths_exist")->args[0].type, ArgType::Texts);
}

}  // namespace
}  // namespace savrun::shell
