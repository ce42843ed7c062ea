/*
 * Checks how the settings of a run are read: terminal level, allowed commands, model name, and the
 * provider key and address taken from stored secrets. Bad terminal words and commands are refused
 * with an error that shows the entry, while bad models, keys and addresses count as absent, after
 * which a default may step in. The secrets come from a map behind a reader function, so a lookup
 * sees the map as it is at that moment.
 */
#include "agents/run_options.h"
#include "support/error_text.h"

#include <map>

#include <gtest/gtest.h>

namespace savrun::agents {
namespace {

using core::AgentKind;

TEST(TerminalLevel, WordsAndRefusals) {
    struct Case {
        std::optional<std::string_view> word;
        int level;
    };
    // Surrounding whitespace is trimmed, tabs and line ends included; an absent or blank word
    // means level 0, the same as "none".
    for (const auto& [word, level] : std::vector<Case>{
             {std::nullopt, 0}, {"", 0}, {"  ", 0}, {"none", 0}, {" project ", 1}, {"network", 2}, {"\tnetwork\n", 2}}) {
        const auto parsed = parse_terminal_level(word);
        ASSERT_TRUE(parsed) << (word ? *word : "<absent>");
        EXPECT_EQ(static_cast<int>(*parsed), level);
    }
    // Case matters, so "Project" is refused, and the error shows the trimmed word.
    const auto refused = parse_terminal_level(" Project ");
    ASSERT_FALSE(refused);
    // The parameters follow the text as JSON after a 0x1f separator.
    EXPECT_EQ(refused.error().into_string(),
              "[AGENTS_TERMINAL_LEVEL_INVALID] Nivel de terminal inválido: Project\n\x1fparams={\"nivel\":\"Project\"}");
    EXPECT_EQ(terminal_word_or_none(std::nullopt), "none");
    EXPECT_EQ(terminal_word_or_none("project"), "project");
}

TEST(AllowedCommands, TrimsDropsEmptyAndKeepsRepeats) {
    const std::vector<std::string> given = {"", "git", " npm ", "git", "cargo-nextest", "py3.11"};
    EXPECT_EQ(*check_allowed_commands(given),
              (std::vector<std::string>{"git", "npm", "git", "cargo-nextest", "py3.11"}));
    EXPECT_EQ(*check_allowed_commands(std::vector<std::string>{"", "git", " npm "}),
              (std::vector<std::string>{"git", "npm"}));
}

TEST(AllowedCommands, FirstOffendingEntryIsReported) {
    // In the first list the last two entries are both bad; the one reported is "rm -rf", the
    // earlier, in its trimmed form.
    for (const auto& [list, shown] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"git", " rm -rf ", "a/b"}, "rm -rf"},
             {{"a/b"}, "a/b"},
             {{"\"npm\""}, "\"npm\""},
             {{"año"}, "año"}}) {
        const auto refused = check_allowed_commands(list);
        ASSERT_FALSE(refused) << shown;
        EXPECT_EQ(refused.error().code(), "AGENTS_COMMAND_INVALID");
        EXPECT_EQ(refused.error().params(), (base::Params{{"comando", shown}}));
        EXPECT_EQ(refused.error().message(), "Comando no válido en la lista: " + shown);
    }
}

TEST(ModelName, AllowedCharacters) {
    // An empty name is accepted, so this check does not tell whether a model was chosen.
    for (const auto* ok : {"", "qwen3:8b", "openrouter/anthropic/claude-3.5", "gpt-5_mini"})
        EXPECT_TRUE(is_valid_model_name(ok)) << ok;
    for (const auto* bad : {"gpt 5", "modelo;rm", "módelo", "a\\b"}) EXPECT_FALSE(is_valid_model_name(bad)) << bad;
    EXPECT_EQ(valid_model_or_none("gpt 5"), std::nullopt);
    // The refused name becomes absent first, and then the default applies.
    EXPECT_EQ(effective_model(valid_model_or_none("gpt 5"), "qwen3-coder-plus"), "qwen3-coder-plus");
    EXPECT_EQ(effective_model(valid_model_or_none("qwen3-max"), "qwen3-coder-plus"), "qwen3-max");
}

// The account's stored secrets, by (namespace, NAME).
struct Secrets {
    std::map<std::pair<std::string, std::string>, std::string> values;
    core::SecretReader reader() const {
        // Captures this, so the Secrets object must outlive the reader. The account argument is
        // ignored.
        return [this](std::string_view, std::string_view ns, std::string_view name) -> std::optional<std::string> {
            auto it = values.find({std::string(ns), std::string(name)});
            if (it == values.end()) return std::nullopt;
            return it->second;
        };
    }
};

TEST(ProviderCredentials, KeyRules) {
    // A key needs 8 to 400 characters, with no space and no non-ASCII letter: "sk-12345" has
    // exactly 8, "sk-1234" has 7.
    for (const auto& [key, usable] : std::vector<std::pair<std::string, bool>>{
             {"sk-12345", true}, {"sk-1234", false}, {"sk-12 345678", false},
             {std::string(400, 'k'), true}, {std::string(401, 'k'), false}, {"sk-ñ123456", false}}) {
        Secrets secrets{{{{"savrun-api", "VIBE_API_KEY"}, key}}};
        EXPECT_EQ(read_provider_credentials("u", AgentKind::Vibe, secrets.reader()).has_value(), usable) << key;
    }
}

TEST(ProviderCredentials, ChosenProviderAndBaseAddress) {
    // DEEPAGENTS_PROVIDER decides which provider's key is read, here DEEPAGENTS_OPENAI_KEY.
    Secrets secrets{{{{"savrun-api", "DEEPAGENTS_PROVIDER"}, "openai"},
                     {{"savrun-api", "DEEPAGENTS_OPENAI_KEY"}, "sk-openai-1"},
                     {{"savrun-api", "QWEN_API_KEY"}, "sk-qwen-12"},
                     {{"savrun-api", "QWEN_BASE_URL"}, "http://intranet.example/v1"}}};
    const auto deep = read_provider_credentials("u", AgentKind::Deepagents, secrets.reader());
    ASSERT_TRUE(deep);
    EXPECT_EQ(deep->provider->name, "openai");
    EXPECT_EQ(deep->key, "sk-openai-1");

    // An address that is not https is ignored; the key still counts and the
    // provider's own address applies.
    const auto qwen = read_provider_credentials("u", AgentKind::Qwen, secrets.reader());
    ASSERT_TRUE(qwen);
    EXPECT_EQ(qwen->base_url, std::nullopt);
    EXPECT_EQ(effective_base_url(qwen->base_url, "https://modelos.example/compatible-mode/v1"),
              "https://modelos.example/compatible-mode/v1");

    secrets.values[{"savrun-api", "QWEN_BASE_URL"}] = "https://mi-proxy.example/v1";
    EXPECT_EQ(read_provider_credentials("u", AgentKind::Qwen, secrets.reader())->base_url,
              "https://mi-proxy.example/v1");
    EXPECT_EQ(read_provider_credentials("u", AgentKind::Claude, secrets.reader()), std::nullopt);
}

TEST(ProviderCredentials, BaseAddressRules) {
    EXPECT_TRUE(is_usable_base_url("https://a"));
    EXPECT_FALSE(is_usable_base_url("https://"));
    // The limit is 200 characters with the scheme included: 8 + 192 passes and 8 + 193 does not.
    EXPECT_TRUE(is_usable_base_url("https://" + std::string(192, 'a')));
    EXPECT_FALSE(is_usable_base_url("https://" + std::string(193, 'a')));
    // The scheme must be in lower case, and a space, "<", a backquote or a single quote spoils the
    // address.
    for (const auto* bad : {"HTTPS://a.example", "https://a b", "https://a<b", "https://a`b", "https://a'b"})
        EXPECT_FALSE(is_usable_base_url(bad)) << bad;
    EXPECT_EQ(effective_base_url(std::nullopt, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace savrun::agents
