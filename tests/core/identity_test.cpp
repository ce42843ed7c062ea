#include "core/identity.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "auth/auth_caches.h"
#include "auth/auth_caches_internal.h"
#include "core/profile_processes.h"
#include "core/atomic_write.h"
#include "platform/process_tree.h"
#include "support/processes.h"
#include "support/temp_data_dir.h"
#include "support/error_text.h"

namespace fs = std::filesystem;
using savrun::core::AgyAccess;
using savrun::core::current_account;
using savrun::core::Identity;
using savrun::base::NotedJson;
using savrun::base::parse_json_noting_repeats;
using savrun::core::profile_pids;
using savrun::core::require_identity;
using savrun::core::require_identity_and_agy_owner;
using savrun::core::set_current_account;
using savrun::core::spawn_profile_child;
using savrun::testing::fake_child_spec;
using savrun::testing::pid_gone;
using savrun::testing::process_ended;
using savrun::testing::process_running;
using savrun::testing::read_reported_pids;

namespace {

constexpr const char* kUser = "6f1c2a3b-4d5e-4f60-8a9b-0c1d2e3f4a5b";
constexpr const char* kUserUpper = "6F1C2A3B-4D5E-4F60-8A9B-0C1D2E3F4A5B";
constexpr const char* kOther = "11111111-2222-4333-8444-555555555555";

const std::string kAccountRequired = "[ACCOUNT_REQUIRED] Inicia sesión para usar Savrun";
const std::string kIdentityChanged = "[IDENTITY_CHANGED] La cuenta cambió; operación invalidada";

class CurrentAccountTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(savrun::platform::become_child_subreaper());
        ASSERT_TRUE(set_current_account(std::nullopt));
    }
    void TearDown() override { (void)set_current_account(std::nullopt); }

    savrun::testing::TempDataDir tmp_;
};

Identity signed_in() { return current_account().value(); }

}  // namespace

TEST_F(CurrentAccountTest, GuardWithNobodySignedInAsksForAnAccount) {
    auto cur = current_account();
    ASSERT_FALSE(cur);
    EXPECT_EQ(cur.error(), kAccountRequired);
    EXPECT_EQ(require_identity(std::nullopt).error(), kAccountRequired);
    EXPECT_EQ(require_identity(Identity{kUser, 0}).error(), kAccountRequired);
    auto access = require_identity_and_agy_owner(Identity{kUser, 0});
    EXPECT_EQ(access.state, AgyAccess::State::Restricted);
    EXPECT_EQ(access.code, "IDENTITY_CHANGED");
    EXPECT_EQ(access.reason, "La cuenta cambió; operación invalidada");
}

TEST_F(CurrentAccountTest, GuardComparesUserIdBytesAndGeneration) {
    ASSERT_TRUE(set_current_account(std::string(kUser)));
    const Identity now = signed_in();
    EXPECT_EQ(now.user_id, kUser);

    EXPECT_EQ(require_identity(std::nullopt).value(), now);
    EXPECT_EQ(require_identity(now).value(), now);
    EXPECT_EQ(require_identity(Identity{kUserUpper, now.generation}).error(), kIdentityChanged);
    EXPECT_EQ(require_identity(Identity{kUser, now.generation - 1}).error(), kIdentityChanged);
    EXPECT_EQ(require_identity(Identity{kUser, now.generation + 1}).error(), kIdentityChanged);
    EXPECT_EQ(require_identity_and_agy_owner(Identity{kUser, now.generation - 1}).code, "IDENTITY_CHANGED");
}

TEST_F(CurrentAccountTest, OwnerGuardAnswersTheOwnerCheckForTheCurrentAccount) {
    ASSERT_TRUE(set_current_account(std::string(kUser)));
    EXPECT_EQ(require_identity_and_agy_owner(signed_in()).code, "AGY_OWNER_UNCLAIMED");
    ASSERT_TRUE(savrun::core::write_atomic(tmp_.data() / "agy-dueno.json",
                                           std::string("{\"owner\":\"") + kUserUpper + "\"}"));
    EXPECT_TRUE(require_identity_and_agy_owner(signed_in()).allowed());
}

TEST_F(CurrentAccountTest, SameIdAgainChangesNothingOtherLettersOrSignOutAreChanges) {
    ASSERT_TRUE(set_current_account(std::string(kUser)));
    const auto g = signed_in().generation;
    ASSERT_TRUE(set_current_account(std::string(kUser)));
    EXPECT_EQ(signed_in().generation, g);

    ASSERT_TRUE(set_current_account(std::string(kUserUpper)));
    EXPECT_EQ(signed_in(), (Identity{kUserUpper, g + 1}));

    ASSERT_TRUE(set_current_account(std::string(kOther)));
    EXPECT_EQ(signed_in(), (Identity{kOther, g + 2}));

    ASSERT_TRUE(set_current_account(std::nullopt));
    ASSERT_TRUE(set_current_account(std::nullopt));
    ASSERT_TRUE(set_current_account(std::string(kOther)));
    EXPECT_EQ(signed_in(), (Identity{kOther, g + 4}));
}

// The whole tree of each registered process is gone once the change returns:
// grandchildren in the group, those that left it with setsid, and those that
// also lost their parent chain (a double fork with setsid).
TEST_F(CurrentAccountTest, ChangeOfAccountKillsEveryRegisteredTreeBeforeReturning) {
    ASSERT_TRUE(set_current_account(std::string(kUser)));
    const auto g = signed_in().generation;

    auto first = spawn_profile_child(
        fake_child_spec({"--grandchild", "--setsid-grandchild", "--print", "ready 0", "--sleep", "60000"}), false);
    ASSERT_TRUE(first) << first.error();
    auto second = spawn_profile_child(
        fake_child_spec({"--orphan-grandchild", "--grandchild", "--print", "ready 0", "--sleep", "60000"}), false);
    ASSERT_TRUE(second) << second.error();
    auto third = spawn_profile_child(
        fake_child_spec({"--detached-grandchild", "--print", "ready 0", "--sleep", "60000"}), false);
    ASSERT_TRUE(third) << third.error();
    auto first_pids = read_reported_pids(first->child.stdout_fd.get(), 4);
    auto second_pids = read_reported_pids(second->child.stdout_fd.get(), 3);
    auto third_pids = read_reported_pids(third->child.stdout_fd.get(), 2);
    savrun::testing::KillAtExit cleanup;
    cleanup.add(third_pids["detached"].at(0));
    std::vector<pid_t> descendants = {first_pids["grandchild"].at(0), first_pids["setsid"].at(0),
                                      first_pids["setsid-child"].at(0), second_pids["orphan"].at(0),
                                      second_pids["grandchild"].at(0), third_pids["detached"].at(0)};
    std::vector<pid_t> children = {first->child.pid, second->child.pid, third->child.pid};

    // The same account again: nothing is touched.
    ASSERT_TRUE(set_current_account(std::string(kUser)));
    for (auto pid : children) EXPECT_TRUE(process_running(pid)) << pid;
    for (auto pid : descendants) EXPECT_TRUE(process_running(pid)) << pid;

    auto& cache = savrun::auth::auth_status_cache();
    ASSERT_TRUE(cache.put(signed_in(), savrun::core::AgentKind::Claude, savrun::auth::AuthStatus(),
                          cache.stamp(savrun::core::AgentKind::Claude), std::chrono::steady_clock::now()));
    savrun::auth::expired_logins().insert(signed_in(), savrun::core::AgentKind::Codex);
    const auto cache_generation = cache.generation();

    // The same account in other letters is another account here.
    ASSERT_TRUE(set_current_account(std::string(kUserUpper)));
    EXPECT_EQ(signed_in(), (Identity{kUserUpper, g + 1}));
    // Descendants are reaped by the kill itself; the children wait, ended,
    // for their owner.
    for (auto pid : descendants) EXPECT_TRUE(pid_gone(pid)) << pid;
    for (auto pid : children) {
        EXPECT_TRUE(process_ended(pid)) << pid;
        EXPECT_FALSE(profile_pids().contains(static_cast<std::uint32_t>(pid)));
    }
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.generation(), cache_generation + 1);
    EXPECT_EQ(savrun::auth::expired_logins().size(), 0u);

    for (auto pid : children) {
        auto status = profile_pids().try_reap(static_cast<std::uint32_t>(pid));
        ASSERT_TRUE(status && *status) << pid;
        EXPECT_EQ(savrun::platform::exit_code_of(**status), 128 + SIGKILL);
        EXPECT_TRUE(pid_gone(pid));
    }
}

TEST_F(CurrentAccountTest, InvalidIdClearsTheAccountAsAChangeAndFails) {
    ASSERT_TRUE(set_current_account(std::string(kUser)));
    const auto g = signed_in().generation;
    auto child = spawn_profile_child(fake_child_spec({"--print", "ready 0", "--sleep", "60000"}), false);
    ASSERT_TRUE(child) << child.error();
    (void)read_reported_pids(child->child.stdout_fd.get(), 1);

    auto result = set_current_account(std::string(kUser).substr(1));  // 35 characters
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().into_string(), "[PROFILE_INVALID_ID] La identidad de Savrun no es un UUID válido\n\x1f"
                              "params={\"motivo\":\"La identidad de Savrun no es un UUID válido\"}");
    EXPECT_EQ(current_account().error(), kAccountRequired);
    EXPECT_TRUE(process_ended(child->child.pid));
    EXPECT_FALSE(profile_pids().contains(static_cast<std::uint32_t>(child->child.pid)));
    (void)profile_pids().try_reap(static_cast<std::uint32_t>(child->child.pid));

    // Even with nobody signed in an invalid id is a change.
    ASSERT_FALSE(set_current_account(std::string("x")));
    ASSERT_TRUE(set_current_account(std::string(kUser)));
    EXPECT_EQ(signed_in().generation, g + 3);
}

// --- the owner of the old profile store ---

class LegacyOwnerTest : public CurrentAccountTest {
protected:
    void SetUp() override {
        CurrentAccountTest::SetUp();
        fs::create_directories(tmp_.data());
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(tmp_.data() / name) << text; }
    std::optional<std::string> owner_file() {
        auto bytes = savrun::core::read_file_bytes(tmp_.data() / "agy-dueno.json");
        if (!bytes) return std::nullopt;
        return *bytes;
    }
};

TEST_F(LegacyOwnerTest, OwnerOfTheSameAccountInOtherLettersIsCarriedOver) {
    write("perfiles.json", std::string("{\"perfiles\": {}, \"owner\": \"") + kUserUpper + "\"}\n");
    ASSERT_TRUE(set_current_account(std::string(kUser)));
    EXPECT_EQ(owner_file(), std::string("{\n  \"owner\": \"") + kUser + "\"\n}");
    EXPECT_TRUE(savrun::core::read_file_bytes(tmp_.data() / "perfiles.json"));
}

TEST_F(LegacyOwnerTest, ArrayFormIsCarriedOverEvenWhenTheAccountIsAlreadyCurrent) {
    ASSERT_TRUE(set_current_account(std::string(kUser)));
    write("perfiles.json", std::string("[\"") + kUser + "\"]");
    ASSERT_TRUE(set_current_account(std::string(kUser)));
    EXPECT_EQ(owner_file(), std::string("{\n  \"owner\": \"") + kUser + "\"\n}");
}

TEST_F(LegacyOwnerTest, ExistingOwnerFileIsNeverTouched) {
    write("perfiles.json", std::string("{\"owner\": \"") + kUser + "\"}");
    for (std::string existing : {std::string(""), std::string("damaged"), std::string("{\"owner\":\"") + kOther + "\"}"}) {
        write("agy-dueno.json", existing);
        ASSERT_TRUE(set_current_account(std::string(kUser)));
        EXPECT_EQ(owner_file(), existing);
        ASSERT_TRUE(set_current_account(std::nullopt));
    }
}

TEST_F(LegacyOwnerTest, AnOldRecordThatIsAFifoIsSkippedWithoutWaiting) {
    ASSERT_EQ(::mkfifo((tmp_.data() / "perfiles.json").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(set_current_account(std::string(kUser)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(owner_file());
}

TEST_F(LegacyOwnerTest, AnotherAccountOrAnUnreadableRecordIsSkipped) {
    for (std::string legacy : {std::string("{\"owner\": \"") + kOther + "\"}",
                               std::string("{\"owner\": \"") + kUser + "\"} trailing",
                               std::string("{\"owner\": \"") + kUser + "\", \"owner\": \"" + kUser + "\"}",
                               std::string("{\"owner\": \"x\"}"), std::string("[\"a\", \"b\"]")}) {
        write("perfiles.json", legacy);
        ASSERT_TRUE(set_current_account(std::string(kUser)));
        EXPECT_FALSE(owner_file()) << legacy;
        ASSERT_TRUE(set_current_account(std::nullopt));
    }
}

// --- JSON form ---

TEST(IdentityJson, SerializesUserIdThenGeneration) {
    EXPECT_EQ((Identity{kUser, 7}.serialize().dump()), std::string("{\"userId\":\"") + kUser + "\",\"generation\":7}");
}

TEST(IdentityJson, ReadsTheObjectAndTheArrayForm) {
    struct Case {
        const char* text;
        std::optional<Identity> expected;
    };
    const Case cases[] = {
        {R"({"generation": 3, "userId": "u", "extra": {"x": 1}})", Identity{"u", 3}},
        {R"(["u", 3])", Identity{"u", 3}},
        {R"({"userId": "u", "generation": 18446744073709551615})", Identity{"u", 18446744073709551615ull}},
        {R"({"userId": "u", "generation": -1})", std::nullopt},
        {R"({"userId": "u", "generation": 1.5})", std::nullopt},
        {R"({"userId": "u", "generation": 1.0})", std::nullopt},
        {R"({"userId": "u", "generation": 18446744073709551616})", std::nullopt},
        {R"({"userId": "u", "generation": "3"})", std::nullopt},
        {R"({"userId": 5, "generation": 3})", std::nullopt},
        {R"({"generation": 3})", std::nullopt},
        {R"({"userId": "u"})", std::nullopt},
        {R"(["u", 3, 4])", std::nullopt},
        {R"(["u"])", std::nullopt},
        {R"("u")", std::nullopt},
        {R"({"userId": "u", "generation": 3, "userId": "v"})", std::nullopt},
        {R"({"userId": "u", "generation": 3, "generation": 3})", std::nullopt},
        {R"({"userId": "u", "generation": 3, "extra": 1, "extra": 2})", Identity{"u", 3}},
    };
    for (const auto& c : cases) {
        auto doc = parse_json_noting_repeats(c.text);
        ASSERT_TRUE(doc) << c.text;
        EXPECT_EQ(Identity::deserialize(*doc), c.expected) << c.text;
    }
}

TEST(IdentityJson, RepeatsAreFoundInsideTheCommandArguments) {
    auto doc = parse_json_noting_repeats(
        R"({"agent": "claude", "identity": {"userId": "u", "generation": 1, "userId": "v"}, "list": [{"a": 1, "a": 2}]})");
    ASSERT_TRUE(doc);
    EXPECT_FALSE(Identity::deserialize(*doc, nlohmann::json::json_pointer("/identity")));
    EXPECT_TRUE(doc->repeats(nlohmann::json::json_pointer("/list/0"), "a"));
    EXPECT_FALSE(doc->repeats(nlohmann::json::json_pointer(), "agent"));
    EXPECT_FALSE(Identity::deserialize(*doc, nlohmann::json::json_pointer("/missing")));
    EXPECT_FALSE(parse_json_noting_repeats(R"({"a": 1} x)"));
    EXPECT_TRUE(parse_json_noting_repeats(" \n{\"a\": 1}\t\n"));
}

TEST(IdentityJson, EventPayloadKeepsTheIdentityOfItsWorkFirst) {
    nlohmann::ordered_json payload = {{"runId", "r"}, {"identity", "old"}, {"text", "t"}};
    savrun::core::json_write_identity_field(payload, Identity{kUser, 4});
    EXPECT_EQ(payload.dump(), std::string("{\"identity\":{\"userId\":\"") + kUser +
                                  "\",\"generation\":4},\"runId\":\"r\",\"text\":\"t\"}");
}
