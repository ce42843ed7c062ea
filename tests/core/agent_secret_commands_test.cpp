// The commands that store agents' keys and settings and MCP secrets.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/agent_secrets.h"
#include "core/commands.h"
#include "core/keyring_entry.h"
#include "core/secret_index.h"
#include "support/accounts.h"
#include "support/memory_keyring.h"
#include "support/secret_service.h"
#include "support/temp_home.h"
#include "support/error_text.h"

namespace savrun::core {
namespace {

using nlohmann::ordered_json;

const std::string kInvalidKey =
    "[AGENTS_API_KEY_INVALID] La API key no es válida: pégala completa, sin espacios ni saltos de línea";
const std::string kUnsupported = "[AGENTS_API_KEY_UNSUPPORTED] Este agente aún no admite una API key propia";
const std::string kConfigInvalid =
    "[AGENTS_CONFIG_INVALID] El valor no es válido: una dirección debe empezar con https:// y ser completa";

class SignedIn : public ::testing::Test {
protected:
    std::optional<std::string> stored(std::string_view name) {
        return read_secret(account_, kAgentSecretsNamespace, name);
    }

    savrun::testing::TempHome home_;
    savrun::testing::SignedInAccount signed_in_;
    Identity identity_ = signed_in_.identity();
    std::string account_ = identity_.user_id;
};

// Against the Secret Service.
class AgentSecretCommandsTest : public SignedIn {
protected:
    void SetUp() override { SAVRUN_REQUIRE_SECRET_SERVICE(); }
    void TearDown() override { savrun::testing::remove_account_items(account_); }
};

TEST_F(AgentSecretCommandsTest, ApiKeyIsStoredTrimmedAndOnlyItsPresenceIsAnswered) {
    const std::string key = "sk-ant-0123456789";
    ASSERT_EQ(agent_api_key_set(AgentKind::Claude, key + "\r\n", identity_), ordered_json(nullptr));
    EXPECT_EQ(stored("ANTHROPIC_API_KEY"), key);
    EXPECT_EQ(agent_api_key_present(AgentKind::Claude, identity_), ordered_json(true));
    EXPECT_EQ(agent_api_key_present(AgentKind::Codex, identity_), ordered_json(false));

    ASSERT_EQ(agent_api_key_set(AgentKind::Codex, "  " + key + " ", std::nullopt), ordered_json(nullptr));
    EXPECT_EQ(stored("CODEX_API_KEY"), key);

    ASSERT_EQ(agent_api_key_clear(AgentKind::Claude, identity_), ordered_json(nullptr));
    EXPECT_FALSE(stored("ANTHROPIC_API_KEY"));
    EXPECT_EQ(agent_api_key_present(AgentKind::Claude, identity_), ordered_json(false));
    EXPECT_EQ(agent_api_key_clear(AgentKind::Claude, identity_), ordered_json(nullptr)) << "nothing left to clear";
}

TEST_F(AgentSecretCommandsTest, BadKeysAreRefusedBeforeTheAgentIsLookedAt) {
    for (const std::string& bad : {std::string(7, 'k'), std::string(401, 'k'), std::string("sk-ant 0123456789"),
                                  std::string("sk-ant-ñ123456789"), std::string("   ")}) {
        auto answer = agent_api_key_set(AgentKind::Claude, bad, identity_);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), kInvalidKey) << bad;
    }
    EXPECT_TRUE(agent_api_key_set(AgentKind::Claude, std::string(8, 'k'), identity_));
    EXPECT_TRUE(agent_api_key_set(AgentKind::Claude, std::string(400, 'k'), identity_));
    EXPECT_EQ(agent_api_key_set(AgentKind::Antigravity, "short", identity_).error(), kInvalidKey);
    EXPECT_EQ(agent_api_key_set(AgentKind::Antigravity, "valid-key-123", identity_).error(), kUnsupported);
    EXPECT_EQ(agent_api_key_clear(AgentKind::Ollama, identity_).error(), kUnsupported);
    EXPECT_EQ(agent_api_key_present(AgentKind::Muse, identity_), ordered_json(false));
}

TEST_F(AgentSecretCommandsTest, TheSelectedProviderDecidesWhereTheKeyGoes) {
    ASSERT_TRUE(agent_api_key_set(AgentKind::Deepagents, "anthropic-key-1", identity_));
    EXPECT_EQ(stored("DEEPAGENTS_ANTHROPIC_KEY"), "anthropic-key-1");

    ASSERT_EQ(agent_config_set(AgentKind::Deepagents, "provider", "openai", identity_), ordered_json(nullptr));
    EXPECT_EQ(stored("DEEPAGENTS_PROVIDER"), "openai");
    EXPECT_EQ(agent_api_key_present(AgentKind::Deepagents, identity_), ordered_json(false));
    ASSERT_TRUE(agent_api_key_set(AgentKind::Deepagents, "openai-key-22", identity_));
    EXPECT_EQ(stored("DEEPAGENTS_OPENAI_KEY"), "openai-key-22");
    EXPECT_EQ(stored("DEEPAGENTS_ANTHROPIC_KEY"), "anthropic-key-1") << "the other provider's key stays";
    auto read = read_agent_api_key(identity_, AgentKind::Deepagents);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ((*read)->variable, "OPENAI_API_KEY");

    ASSERT_TRUE(agent_config_set(AgentKind::Deepagents, "provider", "anthropic", identity_));
    EXPECT_EQ(agent_api_key_present(AgentKind::Deepagents, identity_), ordered_json(true));
    EXPECT_EQ(read_agent_api_key(identity_, AgentKind::Deepagents).value()->key, "anthropic-key-1");
}

TEST_F(AgentSecretCommandsTest, AStoredTextThatIsNoKeyIsNotPresent) {
    ASSERT_TRUE(write_secret(account_, kAgentSecretsNamespace, "CODEX_API_KEY", "has a space"));
    EXPECT_EQ(agent_api_key_present(AgentKind::Codex, identity_), ordered_json(false));
}

TEST_F(AgentSecretCommandsTest, QwenBaseUrlRules) {
    const std::string prefix = "https://";
    const std::string exactly_200 = prefix + std::string(200 - prefix.size(), 'a');
    for (const std::string& bad : {std::string("https://"), std::string("http://example.com"),
                                  std::string("HTTPS://example.com"), std::string("https://exa mple.com"),
                                  std::string("https://example.com/<x>"), exactly_200 + "a",
                                  std::string("https://example.com/\"q\"")}) {
        auto answer = agent_config_set(AgentKind::Qwen, "base_url", bad, identity_);
        ASSERT_FALSE(answer) << bad;
        EXPECT_EQ(answer.error(), kConfigInvalid) << bad;
    }
    EXPECT_FALSE(stored("QWEN_BASE_URL"));

    ASSERT_EQ(agent_config_set(AgentKind::Qwen, "base_url", exactly_200, identity_), ordered_json(nullptr));
    EXPECT_EQ(stored("QWEN_BASE_URL"), exactly_200);
    EXPECT_EQ(agent_config_get(AgentKind::Qwen, "base_url", identity_), ordered_json(exactly_200));

    EXPECT_EQ(agent_config_set(AgentKind::Qwen, "base_url", " \t ", identity_), ordered_json(nullptr));
    EXPECT_FALSE(stored("QWEN_BASE_URL"));
    EXPECT_EQ(agent_config_get(AgentKind::Qwen, "base_url", identity_), ordered_json(nullptr));
    EXPECT_EQ(agent_config_set(AgentKind::Qwen, "base_url", "", identity_), ordered_json(nullptr));
}

TEST_F(AgentSecretCommandsTest, SettingsWithoutANameAreUnsupported) {
    EXPECT_EQ(agent_config_set(AgentKind::Qwen, "provider", "alibaba", identity_).error(), kUnsupported);
    EXPECT_EQ(agent_config_set(AgentKind::Claude, "base_url", "https://example.com", identity_).error(), kUnsupported);
    EXPECT_EQ(agent_config_set(AgentKind::Vibe, "provider", "mistral", identity_).error(), kUnsupported);
    EXPECT_EQ(agent_config_set(AgentKind::Opencode, "Provider", "mistral", identity_).error(), kUnsupported);
    EXPECT_EQ(agent_config_get(AgentKind::Vibe, "provider", identity_), ordered_json(nullptr));
    EXPECT_EQ(agent_config_get(AgentKind::Opencode, "colour", identity_), ordered_json(nullptr));
}

TEST_F(AgentSecretCommandsTest, ProviderIdsCompareWithCase) {
    EXPECT_EQ(agent_config_set(AgentKind::Opencode, "provider", "Anthropic", identity_).error(), kConfigInvalid);
    ASSERT_TRUE(agent_config_set(AgentKind::Opencode, "provider", "mistral", identity_));
    EXPECT_EQ(stored("OPENCODE_PROVIDER"), "mistral");
    EXPECT_EQ(agent_config_get(AgentKind::Opencode, "provider", identity_), ordered_json("mistral"));
}

TEST_F(AgentSecretCommandsTest, McpSecretsAreStoredUnderTheServerAsGiven) {
    ASSERT_EQ(mcp_secret_set("jira", "Authorization", "Bearer abc", identity_), ordered_json(nullptr));
    EXPECT_EQ(read_secret(account_, "jira", "AUTHORIZATION"), "Bearer abc");
    ASSERT_TRUE(mcp_secret_set("jira", "EMPTY_VALUE", "", identity_));
    EXPECT_EQ(read_secret(account_, "jira", "EMPTY_VALUE"), "");
    ASSERT_TRUE(mcp_secret_set("jira", "PADDED", "  keep me \n", identity_));
    EXPECT_EQ(read_secret(account_, "jira", "PADDED"), "  keep me \n");

    for (const auto& [server, key] : std::initializer_list<std::pair<std::string, std::string>>{
             {std::string(41, 's'), "KEY"}, {"", "KEY"}, {"jira.cloud", "KEY"}, {"jira", "PATH"}, {"jira", "1KEY"}}) {
        auto answer = mcp_secret_set(server, key, "v", identity_);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().into_string(), "Nombre de servidor o de variable no válido");
    }
}

TEST_F(AgentSecretCommandsTest, APreviousAccountsIdentityChangesNothing) {
    const auto old = identity_;
    ASSERT_TRUE(set_current_account(savrun::testing::random_account_id()));
    const std::string changed = "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada";
    EXPECT_EQ(agent_api_key_set(AgentKind::Claude, "sk-ant-0123456789", old).error(), changed);
    EXPECT_EQ(mcp_secret_set("jira", "TOKEN", "v", old).error(), changed);
    EXPECT_EQ(agent_config_set(AgentKind::Qwen, "base_url", "https://x.example", old).error(), changed);
    EXPECT_EQ(agent_api_key_present(AgentKind::Claude, old).error(), changed);
    EXPECT_FALSE(read_secret(old.user_id, kAgentSecretsNamespace, "ANTHROPIC_API_KEY"));
    EXPECT_FALSE(read_secret(old.user_id, "jira", "TOKEN"));

    (void)set_current_account(std::nullopt);
    EXPECT_EQ(agent_api_key_present(AgentKind::Claude, std::nullopt).error(),
              "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun");
}

// Removals the store refuses are reported, in memory.
class AgentSecretRemovalFailureTest : public SignedIn {
protected:
    savrun::testing::ScopedMemoryKeyring store_;
};

TEST_F(AgentSecretRemovalFailureTest, ARefusedRemovalIsNotReportedAsDone) {
    ASSERT_TRUE(agent_api_key_set(AgentKind::Claude, "sk-ant-0123456789", identity_));
    ASSERT_TRUE(agent_config_set(AgentKind::Qwen, "base_url", "https://q.example", identity_));
    store_->fail(savrun::testing::MemoryKeyring::Op::Remove, [](const auto&) { return true; }, platform::KeyringFailure::Failed,
                 "Acceso denegado");

    auto cleared = agent_api_key_clear(AgentKind::Claude, identity_);
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().into_string(), "[MCP_KEYRING_DELETE_FAILED] Acceso denegado");
    EXPECT_EQ(agent_api_key_present(AgentKind::Claude, identity_), ordered_json(true));

    auto unset = agent_config_set(AgentKind::Qwen, "base_url", "", identity_);
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error().into_string(), "[MCP_KEYRING_DELETE_FAILED] Acceso denegado");
    EXPECT_EQ(stored("QWEN_BASE_URL"), "https://q.example");

    store_->set_unreachable(true);
    auto unreachable = agent_api_key_clear(AgentKind::Claude, identity_);
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().into_string().starts_with("[MCP_KEYRING_OPEN_FAILED] "))
        << unreachable.error().into_string();
    auto write = agent_api_key_set(AgentKind::Codex, "sk-0123456789", identity_);
    ASSERT_FALSE(write);
    EXPECT_TRUE(write.error().into_string().starts_with("[MCP_KEYRING_OPEN_FAILED] "));
}

// A store that cannot be reached, or does not answer, is not "no key": the
// reads answer its error as the writes do.
TEST_F(AgentSecretRemovalFailureTest, AnUnreadableStoreAnswersItsErrorNotAbsence) {
    ASSERT_TRUE(agent_api_key_set(AgentKind::Claude, "sk-ant-0123456789", identity_));
    ASSERT_TRUE(agent_config_set(AgentKind::Qwen, "base_url", "https://q.example", identity_));
    struct Case {
        const char* what;
        std::function<void()> break_store;
        std::string answer;
    };
    const Case cases[] = {
        {"unreachable", [&] { store_->set_unreachable(true); },
         "[MCP_KEYRING_OPEN_FAILED] El almacén de credenciales no responde"},
        {"stuck", [&] {
             store_->fail(savrun::testing::MemoryKeyring::Op::Read, [](const auto&) { return true; },
                          platform::KeyringFailure::Failed, "El almacén de credenciales no respondió en 5 s");
         },
         "[MCP_KEYRING_READ_FAILED] El almacén de credenciales no respondió en 5 s"},
    };
    for (const auto& c : cases) {
        store_->clear_failures();
        c.break_store();
        auto present = agent_api_key_present(AgentKind::Claude, identity_);
        ASSERT_FALSE(present) << c.what;
        EXPECT_EQ(present.error(), c.answer) << c.what;
        auto setting = agent_config_get(AgentKind::Qwen, "base_url", identity_);
        ASSERT_FALSE(setting) << c.what;
        EXPECT_EQ(setting.error(), c.answer) << c.what;
        auto provider_key = agent_api_key_present(AgentKind::Deepagents, identity_);
        ASSERT_FALSE(provider_key) << c.what << ": the provider setting is read first";
        EXPECT_EQ(provider_key.error(), c.answer) << c.what;
    }
    store_->clear_failures();
    EXPECT_EQ(agent_api_key_present(AgentKind::Claude, identity_), ordered_json(true));
}

TEST(AgentKeyNames, EveryNameAnAgentMayStore) {
    EXPECT_EQ(api_key_env_names(AgentKind::Claude), std::vector<std::string>{"ANTHROPIC_API_KEY"});
    EXPECT_EQ(api_key_env_names(AgentKind::Qwen),
              (std::vector<std::string>{"QWEN_PROVIDER", "QWEN_API_KEY", "QWEN_BASE_URL"}));
    EXPECT_EQ(api_key_env_names(AgentKind::Opencode),
              (std::vector<std::string>{"OPENCODE_PROVIDER", "OPENCODE_ANTHROPIC_KEY", "OPENCODE_OPENAI_KEY",
                                        "OPENCODE_MISTRAL_KEY"}));
    EXPECT_EQ(api_key_env_names(AgentKind::Vibe), (std::vector<std::string>{"VIBE_PROVIDER", "VIBE_API_KEY"}));
    for (auto kind : {AgentKind::Antigravity, AgentKind::Ollama, AgentKind::Muse, AgentKind::Kimi, AgentKind::Grok})
        EXPECT_TRUE(api_key_env_names(kind).empty());
}

}  // namespace
}  // namespace savrun::core

namespace savrun::core {
namespace {

class McpSecretSetTest : public SignedIn {
protected:
    savrun::testing::ScopedMemoryKeyring store_;
};

// The agents' own namespace, and variable names that would stand for another
// secret of the server, are never written through the MCP secret command.
TEST_F(McpSecretSetTest, RefusesNamesThatReachOtherSecrets) {
    struct Case {
        const char* server;
        const char* key;
    };
    const Case refused[] = {
        {"savrun-api", "TOKEN"}, {"Savrun-API", "TOKEN"}, {"jira", "authorization"},
        {"jira", "TOKEN__P0"},   {"jira", "PATH"},        {"ji ra", "TOKEN"},
    };
    for (const auto& c : refused) {
        auto answer = mcp_secret_set(c.server, c.key, "v", identity_);
        ASSERT_FALSE(answer) << c.server << "/" << c.key;
        EXPECT_EQ(answer.error().into_string(), "Nombre de servidor o de variable no válido");
    }
    EXPECT_TRUE(store_->user_names().empty());
    EXPECT_EQ(mcp_secret_set("jira", "Authorization", "Bearer x", identity_), ordered_json(nullptr));
    EXPECT_EQ(mcp_secret_set("jira", "TOKEN__P", "v", identity_), ordered_json(nullptr));
    EXPECT_EQ(read_secret(account_, "jira", "Authorization"), "Bearer x");
}

}  // namespace
}  // namespace savrun::core
