#include "core/provider_spec.h"

#include <map>

#include <gtest/gtest.h>

using namespace savrun::core;

TEST(AcpAdapterTable, FourAgentsInOrderWithTheirLaunchAndProviders) {
    auto table = acp_adapter_table();
    ASSERT_EQ(table.size(), 4u);
    struct Row {
        AgentKind kind;
        const char* id;
        bool npm;
        std::vector<std::string> providers;
    } rows[] = {
        {AgentKind::Qwen, "qwen", true, {"alibaba"}},
        {AgentKind::Deepagents, "deepagents", true, {"anthropic", "openai"}},
        {AgentKind::Vibe, "vibe", false, {"mistral"}},
        {AgentKind::Opencode, "opencode", false, {"anthropic", "openai", "mistral"}},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& spec = table[i];
        EXPECT_EQ(spec.kind, rows[i].kind);
        EXPECT_EQ(spec.id, rows[i].id);
        EXPECT_EQ(spec.npm_package() != nullptr, rows[i].npm) << spec.id;
        std::vector<std::string> names;
        for (const auto& p : spec.providers) names.emplace_back(p.name);
        EXPECT_EQ(names, rows[i].providers) << spec.id;
        EXPECT_EQ(provider_spec(spec.kind), &spec);
    }
    EXPECT_EQ(provider_spec(AgentKind::Claude), nullptr);
    EXPECT_EQ(provider_spec(AgentKind::Muse), nullptr);
}

TEST(AcpAdapterTable, ProviderKeyAndAddressNames) {
    const auto& qwen = provider_spec(AgentKind::Qwen)->providers[0];
    EXPECT_EQ(qwen.key_variable, "OPENAI_API_KEY");
    EXPECT_EQ(qwen.key_name, "QWEN_API_KEY");
    EXPECT_EQ(qwen.base_url_variable, "OPENAI_BASE_URL");
    EXPECT_EQ(qwen.base_url_key_name, "QWEN_BASE_URL");
    const auto& mistral = provider_spec(AgentKind::Opencode)->providers[2];
    EXPECT_EQ(mistral.key_variable, "MISTRAL_API_KEY");
    EXPECT_EQ(mistral.key_name, "OPENCODE_MISTRAL_KEY");
    EXPECT_EQ(mistral.base_url_variable, std::nullopt);
    EXPECT_EQ(provider_spec(AgentKind::Deepagents)->providers[1].key_name, "DEEPAGENTS_OPENAI_KEY");
    EXPECT_EQ(provider_spec(AgentKind::Vibe)->providers[0].key_name, "VIBE_API_KEY");
}

TEST(SelectedAcpProvider, StoredNameMatchedExactlyElseTheFirst) {
    std::map<std::string, std::string> stored;
    std::vector<std::string> asked;
    SecretReader reader = [&](std::string_view account, std::string_view ns, std::string_view name) {
        asked.push_back(std::string(account) + "|" + std::string(ns) + "|" + std::string(name));
        auto it = stored.find(std::string(name));
        return it == stored.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const auto& spec = *provider_spec(AgentKind::Opencode);
    EXPECT_EQ(selected_acp_provider("acc", spec, reader).name, "anthropic");
    EXPECT_EQ(asked.back(), "acc|savrun-api|OPENCODE_PROVIDER");
    stored["OPENCODE_PROVIDER"] = "mistral";
    EXPECT_EQ(selected_acp_provider("acc", spec, reader).name, "mistral");
    stored["OPENCODE_PROVIDER"] = "Mistral";
    EXPECT_EQ(selected_acp_provider("acc", spec, reader).name, "anthropic");
    stored["DEEPAGENTS_PROVIDER"] = "openai";
    EXPECT_EQ(selected_acp_provider("acc", *provider_spec(AgentKind::Deepagents), reader).key_name,
              "DEEPAGENTS_OPENAI_KEY");
}
