// Secrets of an account in the credential store: naming, parts, removal and
// the index kept beside them. Runs against the Secret Service; the failure
// cases use the in-memory store.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/keyring_entry.h"
#include "core/secret_index.h"
#include "support/memory_keyring.h"
#include "support/secret_service.h"
#include "support/temp_home.h"
#include "support/error_text.h"

namespace savrun::core {
namespace {

using platform::KeyringFailure;
using savrun::testing::MemoryKeyring;

std::string chars(std::size_t n, char c = 'a') { return std::string(n, c); }

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// Every test gets a fresh account, so items never collide, and its items
// are removed afterwards.
class SecretStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        SAVRUN_REQUIRE_SECRET_SERVICE();
        platform::set_keyring(nullptr);
        account_ = savrun::testing::random_account_id();
    }
    void TearDown() override {
        if (!account_.empty()) savrun::testing::remove_account_items(account_);
    }

    std::optional<std::string> raw(std::string_view ns, std::string_view name) {
        return read_keyring_entry(account_, ns, name);
    }
    void put_raw(std::string_view ns, std::string_view name, std::string_view text) {
        ASSERT_TRUE(platform::keyring()->write(KeyringEntry::open(account_, ns, name).item(), "prueba", text));
    }
    SecretIndex index() { return read_secret_index(account_).value_or(SecretIndex{}); }

    savrun::testing::TempHome home_;
    std::string account_;
};

TEST_F(SecretStoreTest, AThousandCharactersFitOneEntry) {
    const auto value = chars(1000);
    ASSERT_TRUE(write_secret(account_, "jira", "TOKEN", value));
    EXPECT_EQ(raw("jira", "TOKEN"), value);
    EXPECT_FALSE(raw("jira", "TOKEN__P0"));
    EXPECT_EQ(read_secret(account_, "jira", "TOKEN"), value);
}

TEST_F(SecretStoreTest, OneMoreCharacterSplitsIntoTwoParts) {
    const auto value = chars(1000, 'x') + "y";
    ASSERT_TRUE(write_secret(account_, "jira", "TOKEN", value));
    EXPECT_EQ(raw("jira", "TOKEN"), "savrun-partes:2");
    EXPECT_EQ(raw("jira", "TOKEN__P0"), chars(1000, 'x'));
    EXPECT_EQ(raw("jira", "TOKEN__P1"), "y");
    EXPECT_EQ(read_secret(account_, "jira", "TOKEN"), value);
}

TEST_F(SecretStoreTest, PartsAreCutByCharactersNotBytes) {
    const auto value = repeat("ñ", 1500);  // 3,000 bytes, 1,500 characters
    ASSERT_TRUE(write_secret(account_, "ns", "ACCENTED", value));
    EXPECT_EQ(raw("ns", "ACCENTED"), "savrun-partes:2");
    EXPECT_EQ(raw("ns", "ACCENTED__P0"), repeat("ñ", 1000));
    EXPECT_EQ(read_secret(account_, "ns", "ACCENTED"), value);
}

TEST_F(SecretStoreTest, OverwritingFivePartsWithTwoLeavesNoStaleParts) {
    ASSERT_TRUE(write_secret(account_, "ns", "LONG", chars(4500)));
    EXPECT_EQ(raw("ns", "LONG"), "savrun-partes:5");
    ASSERT_TRUE(raw("ns", "LONG__P4"));
    const auto shorter = chars(1500, 'b');
    ASSERT_TRUE(write_secret(account_, "ns", "LONG", shorter));
    EXPECT_EQ(raw("ns", "LONG"), "savrun-partes:2");
    for (const char* stale : {"LONG__P2", "LONG__P3", "LONG__P4"}) EXPECT_FALSE(raw("ns", stale)) << stale;
    EXPECT_EQ(read_secret(account_, "ns", "LONG"), shorter);
}

TEST_F(SecretStoreTest, AMissingPartMakesTheSecretAbsentAndRemovalTakesTheRest) {
    ASSERT_TRUE(write_secret(account_, "ns", "THREE", chars(2500)));
    ASSERT_TRUE(delete_keyring_entry(account_, "ns", "THREE__P1"));
    EXPECT_FALSE(read_secret(account_, "ns", "THREE"));

    delete_secret(account_, "ns", "THREE");
    EXPECT_FALSE(raw("ns", "THREE"));
    EXPECT_FALSE(raw("ns", "THREE__P0"));
    EXPECT_FALSE(raw("ns", "THREE__P2"));
    EXPECT_EQ(index(), SecretIndex{}) << "the pair goes once everything went";
}

TEST_F(SecretStoreTest, NamesFoldCaseButNamespacesDoNot) {
    ASSERT_TRUE(write_secret(account_, "Jira", "Authorization", "uno"));
    ASSERT_TRUE(write_secret(account_, "Jira", "AUTHORIZATION", "dos"));
    ASSERT_TRUE(write_secret(account_, "jira", "Authorization", "tres"));
    EXPECT_EQ(read_secret(account_, "Jira", "authorization"), "dos");
    EXPECT_EQ(read_secret(account_, "jira", "AUTHORIZATION"), "tres");
    auto found = platform::keyring()->search({{"account", account_}});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 2u);
    EXPECT_EQ(KeyringEntry::open(account_, "Jira", "Authorization").user_name(),
              "v2/" + account_ + "/Jira/AUTHORIZATION");
}

TEST_F(SecretStoreTest, APartBeyondTheEntryLimitFailsAsAWriteFailure) {
    const auto wide = repeat("😀", 1000);  // 1,000 characters, 4,000 bytes as UTF-16
    auto written = write_secret(account_, "ns", "WIDE", wide);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().into_string().starts_with("[MCP_KEYRING_WRITE_FAILED] ")) << written.error().into_string();
    EXPECT_FALSE(read_secret(account_, "ns", "WIDE"));
    // 1,000 characters of the Basic Multilingual Plane still fit.
    EXPECT_TRUE(write_secret(account_, "ns", "NARROW", repeat("€", 1000)));
}

TEST_F(SecretStoreTest, MarkerLookalikesAndCounts) {
    // A value that starts like a marker comes back as itself.
    for (const char* value : {"savrun-partes:3", "savrun-partes:0", "savrun-partes:+1", "savrun-partes:",
                              "savrun-partes:2x"}) {
        ASSERT_TRUE(write_secret(account_, "ns", "LOOKALIKE", value));
        EXPECT_EQ(read_secret(account_, "ns", "LOOKALIKE"), value);
    }
    // A stored marker that fails the count rule is damaged: never a value.
    for (const char* text : {"savrun-partes:", "savrun-partes:-1", "savrun-partes:2x", "savrun-partes:+"}) {
        put_raw("ns", "RAW", text);
        EXPECT_EQ(read_secret_checked(account_, "ns", "RAW"), std::nullopt) << text;
    }
    // "+2" is a count of two; zero parts read as the empty text.
    put_raw("ns", "PLUS__P0", "ab");
    put_raw("ns", "PLUS__P1", "cd");
    put_raw("ns", "PLUS", "savrun-partes:+2");
    EXPECT_EQ(read_secret(account_, "ns", "PLUS"), "abcd");
    put_raw("ns", "ZERO", "savrun-partes:0");
    EXPECT_EQ(read_secret(account_, "ns", "ZERO"), "");
}

// One connection serves all the parts of a write.
// Off until one Secret Service connection serves every part of a write.
TEST_F(SecretStoreTest, DISABLED_AHundredThousandCharactersAreStoredWithinASecond) {
    const auto value = chars(100'000, 'k');
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(write_secret(account_, "ns", "BIG", value));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(1))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(raw("ns", "BIG"), "savrun-partes:100");
    EXPECT_EQ(read_secret(account_, "ns", "BIG"), value);
}

TEST_F(SecretStoreTest, AHugeDamagedCountRemovesOnlyThePartsThatExist) {
    put_raw("ns", "HUGE__P0", "a");
    put_raw("ns", "HUGE__P7", "b");
    put_raw("ns", "HUGE__P07", "not a part number");
    put_raw("ns", "HUGE", "savrun-partes:18446744073709551615");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(read_secret(account_, "ns", "HUGE"));
    ASSERT_TRUE(delete_secret_checked(account_, "ns", "HUGE"));
    delete_secret(account_, "ns", "HUGE");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(raw("ns", "HUGE"));
    EXPECT_FALSE(raw("ns", "HUGE__P0"));
    EXPECT_FALSE(raw("ns", "HUGE__P7"));
    EXPECT_EQ(raw("ns", "HUGE__P07"), "not a part number");
}

TEST_F(SecretStoreTest, ASecretOfItsOwnThatLooksLikeAPartStays) {
    ASSERT_TRUE(write_secret(account_, "ns", "TWO__P2", "a secret of its own"));
    put_raw("ns", "TWO__P0", "a");
    put_raw("ns", "TWO__P1", "b");
    put_raw("ns", "TWO", "savrun-partes:2");
    delete_secret(account_, "ns", "TWO");
    EXPECT_FALSE(raw("ns", "TWO__P0"));
    EXPECT_FALSE(raw("ns", "TWO__P1"));
    EXPECT_EQ(raw("ns", "TWO__P2"), "a secret of its own");
}

TEST_F(SecretStoreTest, TheFirstSecretCreatesACompactIndex) {
    ASSERT_TRUE(write_secret(account_, "savrun-api", "codex_api_key", "k1"));
    ASSERT_TRUE(write_secret(account_, "savrun-api", "ANTHROPIC_API_KEY", "k2"));
    ASSERT_TRUE(write_secret(account_, "savrun-api", "CODEX_API_KEY", "k3"));
    const auto file = home_.data_dir() / "perfiles" / account_ / "secretos.json";
    EXPECT_EQ(savrun::testing::slurp(file),
              R"([["savrun-api","ANTHROPIC_API_KEY"],["savrun-api","CODEX_API_KEY"]])")
        << "an overwrite moves its pair to the end";
}

TEST_F(SecretStoreTest, RemovingASecretThatWasNeverStoredSucceeds) {
    EXPECT_TRUE(delete_secret_checked(account_, "ns", "NEVER"));
    delete_secret(account_, "ns", "NEVER");
    EXPECT_EQ(index(), SecretIndex{});
}

// Failure cases, in memory.
class SecretStoreFailureTest : public ::testing::Test {
protected:

    static MemoryKeyring::Predicate named(std::string name) {
        return [name](const platform::KeyringAttributes& a) {
            auto it = a.find("name");
            return it != a.end() && it->second == name;
        };
    }

    savrun::testing::TempHome home_;
    savrun::testing::ScopedMemoryKeyring store_;
    std::string account_ = savrun::testing::random_account_id();
};

TEST_F(SecretStoreFailureTest, AnUnreachableStoreIsAnOpenFailure) {
    store_->set_unreachable(true);
    auto written = write_secret(account_, "ns", "KEY", "v");
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().into_string().starts_with("[MCP_KEYRING_OPEN_FAILED] ")) << written.error().into_string();
    EXPECT_FALSE(read_secret(account_, "ns", "KEY")) << "for the callers that go on without it";
    auto read = read_secret_checked(account_, "ns", "KEY");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().into_string(), "[MCP_KEYRING_OPEN_FAILED] El almacén de credenciales no responde");
    auto removed = delete_secret_checked(account_, "ns", "KEY");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().into_string().starts_with("[MCP_KEYRING_OPEN_FAILED] "));
}

// The main entry no longer tells how many parts there are: removal and
// overwrite still leave none of the old secret behind, and the damaged
// marker never reads as the value.
TEST_F(SecretStoreFailureTest, ADamagedCountLeavesNoPartBehind) {
    struct Case {
        const char* main;
        bool checked;  // delete_secret_checked, else an overwrite
    };
    const Case cases[] = {
        {"savrun-partes:2", true}, {"savrun-partes:x", true}, {"savrun-partes:0", true}, {"", true},
        {"savrun-partes:2", false}, {"savrun-partes:x", false}, {"savrun-partes:0", false}, {"", false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write_secret(account_, "ns", "KEY", chars(100'000)));
        ASSERT_EQ(store_->user_names().size(), 101u);
        store_->put(KeyringEntry::open(account_, "ns", "KEY").item(), c.main);
        if (std::string_view(c.main).starts_with(kPartMarkerPrefix))
        {
            auto read = read_secret_checked(account_, "ns", "KEY");
            EXPECT_TRUE(!read || *read != std::optional<std::string>(c.main)) << c.main;
        }
        if (c.checked) {
            ASSERT_TRUE(delete_secret_checked(account_, "ns", "KEY")) << c.main;
            EXPECT_TRUE(store_->user_names().empty()) << c.main;
            EXPECT_EQ(read_secret_index(account_).value(), SecretIndex{}) << c.main;
        } else {
            ASSERT_TRUE(write_secret(account_, "ns", "KEY", "new")) << c.main;
            EXPECT_EQ(store_->user_names(), std::vector<std::string>{"v2/" + account_ + "/ns/KEY"}) << c.main;
            EXPECT_EQ(read_secret(account_, "ns", "KEY"), "new") << c.main;
            delete_secret(account_, "ns", "KEY");
        }
    }
}

TEST_F(SecretStoreFailureTest, AFailedPartStopsTheWriteAndTheSecretReadsAsAbsent) {
    ASSERT_TRUE(write_secret(account_, "ns", "KEY", "old"));
    store_->fail(MemoryKeyring::Op::Store, named("KEY__P1"));
    auto written = write_secret(account_, "ns", "KEY", chars(2500));
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().into_string().starts_with("[MCP_KEYRING_WRITE_FAILED] Fallo simulado"));
    EXPECT_FALSE(store_->peek("savrun-mcp", "v2/" + account_ + "/ns/KEY__P2")) << "later parts are not written";
    EXPECT_FALSE(read_secret(account_, "ns", "KEY"));
    EXPECT_EQ(read_secret_index(account_).value(), (SecretIndex{{"ns", "KEY"}})) << "the index keeps the pair";
}

TEST_F(SecretStoreFailureTest, CheckedRemovalKeepsTheMarkerWhenAPartStays) {
    ASSERT_TRUE(write_secret(account_, "ns", "KEY", chars(2500)));
    store_->fail(MemoryKeyring::Op::Remove, named("KEY__P1"));
    auto removed = delete_secret_checked(account_, "ns", "KEY");
    ASSERT_FALSE(removed);
    EXPECT_TRUE(removed.error().into_string().starts_with("[MCP_KEYRING_DELETE_FAILED] "));
    EXPECT_EQ(store_->peek("savrun-mcp", "v2/" + account_ + "/ns/KEY"), "savrun-partes:3");
    EXPECT_FALSE(store_->peek("savrun-mcp", "v2/" + account_ + "/ns/KEY__P2")) << "every part is tried";
    EXPECT_EQ(read_secret_index(account_).value(), (SecretIndex{{"ns", "KEY"}}));

    store_->clear_failures();
    ASSERT_TRUE(delete_secret_checked(account_, "ns", "KEY"));
    EXPECT_TRUE(store_->user_names().empty()) << "a later removal finds the parts again";
    EXPECT_EQ(read_secret_index(account_).value(), SecretIndex{});
}

TEST_F(SecretStoreFailureTest, BestEffortRemovalKeepsThePairWhenSomethingStays) {
    ASSERT_TRUE(write_secret(account_, "ns", "KEY", "v"));
    store_->fail(MemoryKeyring::Op::Remove, named("KEY"));
    delete_secret(account_, "ns", "KEY");
    EXPECT_EQ(read_secret_index(account_).value(), (SecretIndex{{"ns", "KEY"}}));
}

}  // namespace
}  // namespace savrun::core
