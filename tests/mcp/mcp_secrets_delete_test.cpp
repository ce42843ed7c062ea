#include <gtest/gtest.h>

#include "core/keyring_entry.h"
#include "mcp/commands.h"
#include "support/accounts.h"
#include "support/memory_keyring.h"
#include "support/temp_home.h"
#include "support/error_text.h"

namespace savrun::mcp {
namespace {

using nlohmann::ordered_json;
using savrun::testing::MemoryKeyring;

class McpSecretsDeleteTest : public ::testing::Test {
protected:
    savrun::testing::TempHome home_;
    savrun::testing::ScopedMemoryKeyring store_;
    savrun::testing::SignedInAccount account_;
    core::Identity me_ = account_.identity();
};

TEST_F(McpSecretsDeleteTest, RemovesEveryKeyOfTheServerOnly) {
    ASSERT_TRUE(core::write_secret(me_.user_id, "jira", "Authorization", "Bearer x"));
    ASSERT_TRUE(core::write_secret(me_.user_id, "jira", "TOKEN", std::string(1500, 't')));
    ASSERT_TRUE(core::write_secret(me_.user_id, "Jira", "TOKEN", "other namespace"));
    EXPECT_EQ(mcp_secrets_delete("jira", {"Authorization", "token", "NEVER_SET"}, me_), ordered_json(nullptr));
    EXPECT_FALSE(core::read_secret(me_.user_id, "jira", "AUTHORIZATION"));
    EXPECT_FALSE(core::read_secret(me_.user_id, "jira", "TOKEN"));
    EXPECT_EQ(core::read_secret(me_.user_id, "Jira", "TOKEN"), "other namespace");
    EXPECT_EQ(store_->user_names(), std::vector<std::string>{"v2/" + me_.user_id + "/Jira/TOKEN"});
}

TEST_F(McpSecretsDeleteTest, TriesEveryKeyAndAnswersTheFirstFailure) {
    for (const char* key : {"A_KEY", "B_KEY", "C_KEY"}) ASSERT_TRUE(core::write_secret(me_.user_id, "srv", key, "v"));
    store_->fail(MemoryKeyring::Op::Remove, [](const platform::KeyringAttributes& a) {
        return a.at("name") == "A_KEY" || a.at("name") == "B_KEY";
    }, platform::KeyringFailure::Failed, "bloqueado");
    auto answer = mcp_secrets_delete("srv", {"A_KEY", "B_KEY", "C_KEY"}, me_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().into_string(), "[MCP_KEYRING_DELETE_FAILED] bloqueado");
    EXPECT_FALSE(core::read_secret(me_.user_id, "srv", "C_KEY")) << "the keys after a failure are still tried";
    EXPECT_TRUE(core::read_secret(me_.user_id, "srv", "A_KEY"));
}

TEST_F(McpSecretsDeleteTest, NamesAreCheckedBeforeAnything) {
    ASSERT_TRUE(core::write_secret(me_.user_id, "srv", "GOOD", "v"));
    for (const auto& [server, keys] : std::initializer_list<std::pair<std::string, std::vector<std::string>>>{
             {std::string(41, 's'), {}}, {"srv", {"GOOD", "PATH"}}, {"srv", {"bad-name"}}, {"s.rv", {"GOOD"}},
             {"savrun-api", {"GOOD"}}, {"SAVRUN-Api", {}}, {"srv", {"GOOD", "GOOD__P0"}}, {"srv", {"authorization"}}}) {
        auto answer = mcp_secrets_delete(server, keys, me_);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().into_string(), "Nombre MCP o variable no válido");
    }
    EXPECT_TRUE(core::read_secret(me_.user_id, "srv", "GOOD"));
    EXPECT_EQ(mcp_secrets_delete("srv", {}, me_), ordered_json(nullptr));
}

TEST_F(McpSecretsDeleteTest, AnUnreachableStoreIsReported) {
    store_->set_unreachable(true);
    auto answer = mcp_secrets_delete("srv", {"KEY"}, std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().into_string().starts_with("[MCP_KEYRING_OPEN_FAILED] ")) << answer.error().into_string();
}

}  // namespace
}  // namespace savrun::mcp
