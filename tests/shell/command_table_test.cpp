#include "shell/command_table.h"

#include <map>
#include <set>

#include <gtest/gtest.h>

#include "shell/table_without_state.h"

using namespace savrun::shell;

namespace {

bool reads_identity(const CommandRow& row, bool* optional) {
    for (const auto& spec : row.args)
        if (spec.kind == ArgKind::Identity) {
            *optional = spec.optional;
            return spec.key == "identity";
        }
    return false;
}

}  // namespace

TEST(CommandTable, HoldsEveryCommandOnceWithItsWayOfRunning) {
    auto table = test_support::table_without_state();
    std::map<Runs, int> by_runs;
    std::set<std::string_view> names;
    int without_args = 0, optional_identity = 0, required_identity = 0;
    for (const auto& row : table.rows()) {
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        EXPECT_GE(row.name.size(), 8u) << row.name;
        EXPECT_LE(row.name.size(), 27u) << row.name;
        EXPECT_NE(row.name.size(), 23u) << row.name;
        EXPECT_NE(row.name.size(), 25u) << row.name;
        ++by_runs[row.runs];
        if (row.args.empty()) ++without_args;
        bool optional = false;
        if (reads_identity(row, &optional)) ++(optional ? optional_identity : required_identity);
    }
    EXPECT_EQ(names.size(), 131u);
    EXPECT_EQ(by_runs[Runs::Sync], 46);
    EXPECT_EQ(by_runs[Runs::Async], 78);
    EXPECT_EQ(by_runs[Runs::InDispatcher], 7);
    EXPECT_EQ(without_args, 20);
    EXPECT_EQ(optional_identity, 85);
    EXPECT_EQ(required_identity, 3);
}

TEST(CommandTable, RowsKeepTheirArgumentsInReadingOrder) {
    auto table = test_support::table_without_state();
    struct Case {
        std::string_view name;
        Runs runs;
        std::vector<std::string_view> keys;
    };
    for (const auto& c : std::vector<Case>{
             {"cancel_login", Runs::InDispatcher, {"agent", "identity", "loginId"}},
             {"candidate_acceptance_start", Runs::Async, {"agent", "identity", "acceptanceId", "action"}},
             {"juntas_iniciar", Runs::Sync, {"identity", "modo", "archivo", "guardarAudio"}},
             {"skill_save", Runs::Sync, {"dir", "scope", "name", "description", "body", "agents", "identity"}},
             {"pr_create", Runs::Async, {"dir", "title", "body", "base", "draft", "identity"}},
             {"dornell_export_write", Runs::Async, {"token", "files", "replace"}},
             {"backend_select", Runs::Sync, {"mode", "url", "publishableKey"}},
         }) {
        const auto* row = table.find(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->runs, c.runs) << c.name;
        std::vector<std::string_view> keys;
        for (const auto& spec : row->args) keys.push_back(spec.key);
        EXPECT_EQ(keys, c.keys) << c.name;
    }
}

TEST(CommandTable, LookupIsByExactBytes) {
    auto table = test_support::table_without_state();
    ASSERT_NE(table.find("chat_dir"), nullptr);
    for (std::string_view name : {"Chat_dir", " chat_dir", "chat_dir ", "chat_di", "CHAT_DIR"}) {
        EXPECT_EQ(table.find(name), nullptr) << '"' << name << '"';
    }
    std::string with_nul("chat_dir\0", 9);
    EXPECT_EQ(table.find(with_nul), nullptr);
    EXPECT_EQ(table.find(std::string(28, 'a')), nullptr);
    EXPECT_EQ(table.find(""), nullptr);
}

TEST(CommandTable, AttachOnlyNamesRowsOfTheTable) {
    auto table = test_support::table_without_state();
    EXPECT_FALSE(table.attach("no_such_command", [](const Args&) -> CommandResult { return Json(nullptr); }));
    EXPECT_TRUE(table.attach("chat_dir", [](const Args&) -> CommandResult { return Json("x"); }));
    EXPECT_TRUE(static_cast<bool>(table.find("chat_dir")->handler));
}
