/*
 * Checks how a connector's OAuth state is read from text, written back, reported as a status and
 * removed on disconnect. The parse tests need no keyring, while the command tests store two
 * secrets per server, the state text and the bearer value, and then look at them through the
 * status and disconnect commands. Both fixtures hold a temporary home, a signed-in account and a
 * table of slots, whose generation number a disconnect raises so that a commit holding an older
 * number is refused. One fixture uses a keyring in memory, where a deletion can be made to fail;
 * the other uses the system's Secret Service.
 */
#include <limits>

#include <gtest/gtest.h>

#include "core/keyring_entry.h"
#include "mcp/commands.h"
#include "mcp/oauth_state.h"
#include "mcp/oauth_state_internal.h"
#include "support/accounts.h"
#include "support/memory_keyring.h"
#include "support/secret_service.h"
#include "support/temp_home.h"

namespace savrun::mcp {
namespace {

using nlohmann::ordered_json;
using savrun::testing::MemoryKeyring;

// The one answer for a server with nothing stored and for one whose state can't be read. Equality
// of ordered_json also compares the order of the keys, so the order here is part of what is
// expected.
const ordered_json kNotConnected = ordered_json::parse(R"({"connected":false,"expiresAt":null,"renewable":false,"scope":null})");

TEST(OAuthStateParse, ReadsBothFormsAndRefusesDamage) {
    const std::string object =
        R"({"clientId":"c","tokenEndpoint":"https://a/t","resource":"https://r","accessToken":"at","refreshToken":"rt","expiresAt":1700000000,"scope":"read write"})";
    // The fields are given by position, in the same order as the seven elements of the array form
    // below.
    const OAuthState full{"c", "https://a/t", "https://r", "at", "rt", 1700000000, "read write"};
    // An absent refreshToken key, a null one and a null in the array form must all come out as
    // this value.
    OAuthState no_refresh = full;
    no_refresh.refresh_token.reset();
    struct Case {
        std::string text;
        std::optional<OAuthState> expected;
    };
    // Accepted texts may have whitespace around them, keys in any order and an unknown key. The
    // refused ones include arrays of six and eight elements, a key given twice even with equal
    // values, and a missing scope, although a missing refreshToken is allowed. The 100,000 nested
    // brackets must come back as no state instead of exhausting the stack. In the last case the
    // JSON is well formed and complete; only its token of 1,048,576 characters makes it refused.
    const Case cases[] = {
        {object, full},
        {" \t\r\n" + object + "\n", full},
        {R"({"scope":"read write","expiresAt":1700000000,"refreshToken":"rt","accessToken":"at","resource":"https://r","tokenEndpoint":"https://a/t","clientId":"c","extra":{"x":[1]}})", full},
        {R"(["c","https://a/t","https://r","at","rt",1700000000,"read write"])", full},
        {R"(["c","https://a/t","https://r","at",null,1700000000,"read write"])", no_refresh},
        {R"({"clientId":"c","tokenEndpoint":"https://a/t","resource":"https://r","accessToken":"at","expiresAt":1700000000,"scope":"read write"})", no_refresh},
        {R"({"clientId":"c","tokenEndpoint":"https://a/t","resource":"https://r","accessToken":"at","refreshToken":null,"expiresAt":1700000000,"scope":"read write"})", no_refresh},
        // Damage of every kind reads as no state.
        {R"(["c","https://a/t","https://r","at","rt",1700000000])", std::nullopt},
        {R"(["c","https://a/t","https://r","at","rt",1700000000,"s","x"])", std::nullopt},
        {R"({"clientId":"c","clientId":"c","tokenEndpoint":"https://a/t","resource":"https://r","accessToken":"at","expiresAt":1,"scope":""})", std::nullopt},
        {object + "x", std::nullopt},
        {object + object, std::nullopt},
        {R"({"clientId":"c","tokenEndpoint":"https://a/t","resource":"https://r","accessToken":"at","expiresAt":1})", std::nullopt},
        {R"({"clientId":"c","tokenEndpoint":"https://a/t","resource":"https://r","accessToken":"at","expiresAt":-1,"scope":""})", std::nullopt},
        {R"({"clientId":"c","tokenEndpoint":"https://a/t","resource":"https://r","accessToken":"at","expiresAt":1.5,"scope":""})", std::nullopt},
        {R"({"clientId":7,"tokenEndpoint":"https://a/t","resource":"https://r","accessToken":"at","expiresAt":1,"scope":""})", std::nullopt},
        {R"(["c","https://a/t","https://r","at",5,1,""])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        {std::string(100000, '[') + std::string(100000, ']'), std::nullopt},
        {R"({"clientId":"c","tokenEndpoint":"https://a/t","resource":"https://r","accessToken":")" +
             std::string(1 << 20, 'a') + R"(","expiresAt":1,"scope":""})",
         std::nullopt},
    };
    // The message is cut at 200 characters because two of the cases are hundreds of thousands of
    // characters long or more.
    for (const auto& c : cases) EXPECT_EQ(parse_oauth_state(c.text), c.expected) << c.text.substr(0, 200);
}

TEST(OAuthStateParse, WrittenTextReadsBack) {
    const OAuthState state{"c", "https://a/t", "https://r", "at", std::nullopt, 0, ""};
    // An absent refresh token is written as an explicit null, not left out, and the keys have a
    // fixed order. The zero expiry and the empty scope are written as they are, so reading the
    // text back gives an equal state.
    EXPECT_EQ(oauth_state_text(state),
              R"({"clientId":"c","tokenEndpoint":"https://a/t","resource":"https://r","accessToken":"at","refreshToken":null,"expiresAt":0,"scope":""})");
    EXPECT_EQ(parse_oauth_state(oauth_state_text(state)), state);
}

// Members are built in the order they are declared, and me_ is taken from account_, so it must
// stay below it.
class OAuthCommandsTest : public ::testing::Test {
protected:
    savrun::testing::TempHome home_;
    savrun::testing::ScopedMemoryKeyring store_;
    savrun::testing::SignedInAccount account_;
    core::Identity me_ = account_.identity();
    OAuthSlots slots_;

    // Writes the pair of entries that a connected server has. A failed ASSERT leaves only this
    // helper: the calling test is marked as failed but keeps running.
    void store(const std::string& server, const OAuthState& state) {
        ASSERT_TRUE(core::write_secret(me_.user_id, server, kOAuthStateName, oauth_state_text(state)));
        ASSERT_TRUE(core::write_secret(me_.user_id, server, kAuthorizationName, "Bearer " + state.access_token));
    }
    // The lambda returns by value, so the number is copied out while the lock is still held.
    std::uint64_t generation(const std::string& server) {
        return slots_.with_lock([&](OAuthSlotTable& t) { return t.slot(me_.user_id, server).generation; });
    }
};

TEST_F(OAuthCommandsTest, StatusReportsTheStoredConnection) {
    EXPECT_EQ(mcp_oauth_status("jira", me_), kNotConnected);
    EXPECT_EQ(mcp_oauth_status("a.b", me_), kNotConnected) << "names are not checked";

    // An expiry of 0 stands for an unknown one and is reported as null, and renewable follows from
    // the presence of a refresh token.
    store("jira", {"c", "https://a/t", "https://r", std::string(3000, 't'), "rt", 0, "read"});
    EXPECT_EQ(mcp_oauth_status("jira", me_),
              ordered_json::parse(R"({"connected":true,"expiresAt":null,"renewable":true,"scope":"read"})"));
    // The opposite mix: a known expiry is passed on as a number, and an empty scope stays an empty
    // string, since null is the answer for no connection.
    store("linear", {"c", "https://a/t", "https://r", "at", std::nullopt, 1800000000, ""});
    EXPECT_EQ(mcp_oauth_status("linear", me_),
              ordered_json::parse(R"({"connected":true,"expiresAt":1800000000,"renewable":false,"scope":""})"));

    // JSON that breaks off in the middle is not an error for the caller; it reads like a server
    // that was never connected.
    ASSERT_TRUE(core::write_secret(me_.user_id, "broken", kOAuthStateName, "{\"clientId\":"));
    EXPECT_EQ(mcp_oauth_status("broken", me_), kNotConnected);
    // The same user with another sign-in generation gets an error, not a not-connected answer,
    // even though the state for that user is there.
    auto other = core::Identity{me_.user_id, me_.generation + 1};
    EXPECT_FALSE(mcp_oauth_status("jira", other));
}

TEST_F(OAuthCommandsTest, DisconnectRemovesBothEntriesAndVoidsPendingCommits) {
    store("jira", {"c", "https://a/t", "https://r", "at", "rt", 5, "read"});
    // Taken before the disconnect, this plays the part of the number that a connect still in
    // progress would be holding.
    const auto before = generation("jira");
    EXPECT_EQ(mcp_oauth_disconnect(slots_, "jira", me_), ordered_json(nullptr));
    EXPECT_EQ(mcp_oauth_status("jira", me_), kNotConnected);
    EXPECT_FALSE(core::read_secret(me_.user_id, "jira", kAuthorizationName));
    EXPECT_EQ(generation("jira"), before + 1);

    // A connect that remembered the old generation may not write back.
    bool saved = false;
    // The generations are compared before the write callback is called, so a stale commit fails
    // without saving anything, which the saved flag proves.
    auto commit = slots_.with_lock([&](OAuthSlotTable& t) {
        return commit_slot(t.slot(me_.user_id, "jira"), before, [&]() -> Result<void> {
            saved = true;
            return {};
        });
    });
    ASSERT_FALSE(commit);
    EXPECT_EQ(commit.error().into_string(),
              "[MCP_OAUTH_CONNECTION_CHANGED] La conexión OAuth cambió; respuesta descartada");
    EXPECT_FALSE(saved);
    // Besides raising the number, the disconnect marks the slot as invalidated, so a use is
    // refused even when it brings no remembered generation.
    auto use = slots_.with_lock([&](OAuthSlotTable& t) { return use_slot(t.slot(me_.user_id, "jira"), "jira"); });
    ASSERT_FALSE(use);
    EXPECT_EQ(use.error().code(), "MCP_OAUTH_CONNECTION_INVALIDATED");
    // One that remembered the current one commits and makes the slot valid.
    auto current = slots_.with_lock([&](OAuthSlotTable& t) {
        // The generation is read and committed under one lock, so no disconnect can come between
        // the two steps.
        auto& slot = t.slot(me_.user_id, "jira");
        auto done = commit_slot(slot, slot.generation, []() -> Result<void> { return {}; });
        return done && !slot.invalidated;
    });
    EXPECT_TRUE(current);
    // A successful use_slot gives back the slot's generation, the number a later commit_slot has
    // to present.
    EXPECT_EQ(slots_.with_lock([&](OAuthSlotTable& t) { return use_slot(t.slot(me_.user_id, "jira"), "jira"); }),
              generation("jira"));

    // Disconnecting a server without entries succeeds and still counts: the slot goes from 0 to 1,
    // which voids a first connect that is under way.
    EXPECT_EQ(mcp_oauth_disconnect(slots_, "never", me_), ordered_json(nullptr));
    EXPECT_EQ(generation("never"), 1u);
    EXPECT_EQ(mcp_oauth_disconnect(slots_, "a.b", me_), ordered_json(nullptr));
}

TEST_F(OAuthCommandsTest, AFailedFirstDeletionStillTriesTheSecond) {
    store("jira", {"c", "https://a/t", "https://r", "at", "rt", 5, "read"});
    // The rule matches on the entry's name, so only the removal of the state fails and that of the
    // authorization goes through.
    store_->fail(MemoryKeyring::Op::Remove, [](const platform::KeyringAttributes& a) {
        return a.at("name") == kOAuthStateName;
    }, platform::KeyringFailure::Failed, "bloqueado");
    auto answer = mcp_oauth_disconnect(slots_, "jira", me_);
    ASSERT_FALSE(answer);
    // The first failure is what the caller hears, with the keyring's own message, even though the
    // second removal succeeded.
    EXPECT_EQ(answer.error().into_string(), "[MCP_KEYRING_DELETE_FAILED] bloqueado");
    EXPECT_FALSE(core::read_secret(me_.user_id, "jira", kAuthorizationName));
    EXPECT_EQ(generation("jira"), 1u) << "the slot stays invalidated";
}

TEST_F(OAuthCommandsTest, TheLastGenerationIsNeverPassed) {
    // One more step from the largest 64-bit value would wrap to 0 and let old numbers match again.
    // The disconnect has to notice this before it touches the keyring.
    slots_.with_lock([&](OAuthSlotTable& t) { t.slot(me_.user_id, "jira").generation = std::numeric_limits<std::uint64_t>::max(); });
    store("jira", {"c", "https://a/t", "https://r", "at", "rt", 5, "read"});
    auto answer = mcp_oauth_disconnect(slots_, "jira", me_);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().into_string(), "[MCP_OAUTH_GENERATION_EXHAUSTED] Generación OAuth agotada");
    EXPECT_TRUE(core::read_secret(me_.user_id, "jira", kOAuthStateName)) << "nothing is deleted";
}

// The same through the system's Secret Service, where a long state is kept
// in parts.
class OAuthSecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SAVRUN_REQUIRE_SECRET_SERVICE();
        platform::set_keyring(nullptr);
    }
    // Items in the real service outlive the process, so they are removed by hand, also after a
    // failed assertion. The call needs me_, which still exists here because members are destroyed
    // after TearDown.
    void TearDown() override { savrun::testing::remove_account_items(me_.user_id); }

    savrun::testing::TempHome home_;
    savrun::testing::SignedInAccount account_;
    core::Identity me_ = account_.identity();
    OAuthSlots slots_;
};

TEST_F(OAuthSecretServiceTest, AStateInPartsReadsWholeAndADamagedPartReadsAsNone) {
    // The token of 2,500 characters makes the state long enough to be split, so that a part with
    // index 1 exists to be damaged below.
    const OAuthState state{"c", "https://a/t", "https://r", std::string(2500, 't'), "rt", 1800000000, "read"};
    ASSERT_TRUE(core::write_secret(me_.user_id, "jira", kOAuthStateName, oauth_state_text(state)));
    ASSERT_TRUE(core::write_secret(me_.user_id, "jira", kAuthorizationName, "Bearer " + state.access_token));
    EXPECT_EQ(read_oauth_state(me_.user_id, "jira"), state);
    EXPECT_EQ(mcp_oauth_status("jira", me_),
              ordered_json::parse(R"({"connected":true,"expiresAt":1800000000,"renewable":true,"scope":"read"})"));

    // Only this one part is overwritten, through the raw keyring, and the others stay as they
    // were. The damage shows when the parts are read as one text, which is then no longer valid
    // JSON.
    auto part = core::KeyringEntry::open(me_.user_id, "jira", kOAuthStateName).part(1);
    // Inside the token text: a quote ends the string early.
    ASSERT_TRUE(platform::keyring()->write(part.item(), "prueba", "\"x"));
    EXPECT_EQ(mcp_oauth_status("jira", me_), kNotConnected);

    // A disconnect doesn't depend on the state being readable, so a damaged connection can still
    // be removed.
    EXPECT_EQ(mcp_oauth_disconnect(slots_, "jira", me_), ordered_json(nullptr));
    EXPECT_FALSE(core::read_keyring_entry(me_.user_id, "jira", kOAuthStateName));
    EXPECT_FALSE(core::read_keyring_entry(me_.user_id, "jira", kAuthorizationName));
}

}  // namespace
}  // namespace savrun::mcp
