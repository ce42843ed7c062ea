#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "account/active_session.h"
#include "account/session_slots.h"
#include "core/data_dir.h"
#include "base/error.h"
#include "support/backend_stand_in.h"
#include "support/scoped_env.h"
#include "support/error_text.h"

namespace savrun::account {
namespace active_session_test {

using savrun::testing::MemoryKeyring;
using savrun::testing::BackendStandIn;
using savrun::testing::test_session;
using Op = MemoryKeyring::Op;
using platform::KeyringFailure;

const MemoryKeyring::Predicate kEvery = [](const auto&) { return true; };

constexpr const char* kUser = "0b0c6f1e-8d1c-4b8e-9a51-6f1e2f3a4b5c";
constexpr const char* kOtherUser = "11111111-2222-4333-8444-555555555555";
const std::string kService(kLocalSessionService);

class ActiveSession : public ::testing::Test {
protected:
    void SetUp() override { BackendStandIn::get().reset(); }
    MemoryKeyring& store() { return BackendStandIn::get().credentials(); }
    Accounts& accounts() { return BackendStandIn::get().accounts(); }
    std::filesystem::path session_file() { return *core::scoped_data_dir() / "session.json"; }
    void write_session_file(const Session& session) {
        ASSERT_FALSE(core::create_private_dir(session_file().parent_path()));
        std::ofstream(session_file()) << *session_to_json(session);
    }
    std::optional<Session> slot() { return accounts().slots.read(kCurrentSlot).value(); }
};

TEST_F(ActiveSession, TheSessionFileLivesInTheLocalScope) {
    EXPECT_EQ(session_file(), BackendStandIn::get().data_dir() / "local" / "session.json");
}

TEST_F(ActiveSession, PersistStoresInTheSlotAndDropsTheFile) {
    write_session_file(test_session(kUser, "filed"));
    Session session = test_session(kUser, "stored");
    ASSERT_TRUE(persist_active_session(accounts(), session));
    EXPECT_EQ(slot(), session);
    EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(ActiveSession, WhenTheStoreRefusesTheSessionGoesToAPrivateFileAndBackAtTheNextLoad) {
    store().fail(Op::Store, kEvery, KeyringFailure::Unreachable);
    Session session = test_session(kUser, "filed");
    ASSERT_TRUE(persist_active_session(accounts(), session));
    ASSERT_TRUE(std::filesystem::exists(session_file()));
    struct stat info {};
    ASSERT_EQ(::stat(session_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(session_file().parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(read_session_file(session_file()), session);

    store().clear_failures();
    EXPECT_EQ(load_active_session(accounts()), session);
    EXPECT_EQ(slot(), session);
    EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(ActiveSession, TheLoadPrefersAStrictlyNewerFileOfTheSameUser) {
    Session stored = test_session(kUser, "stored");
    ASSERT_TRUE(accounts().slots.write(kCurrentSlot, stored));

    Session same_expiry = test_session(kUser, "filed");
    same_expiry.expires_at = stored.expires_at;
    write_session_file(same_expiry);
    EXPECT_EQ(load_active_session(accounts()), stored);
    EXPECT_FALSE(std::filesystem::exists(session_file()));

    Session other_user = test_session(kOtherUser, "other");
    other_user.expires_at = stored.expires_at + 100;
    write_session_file(other_user);
    EXPECT_EQ(load_active_session(accounts()), stored);
    EXPECT_FALSE(std::filesystem::exists(session_file()));

    Session newer = test_session(kUser, "newer");
    newer.expires_at = stored.expires_at + 1;
    write_session_file(newer);
    EXPECT_EQ(load_active_session(accounts()), newer);
    EXPECT_EQ(slot(), newer);
    EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(ActiveSession, AFiledSessionIsActiveEvenWhenTheStoreStillRefusesIt) {
    Session filed = test_session(kUser, "filed");
    write_session_file(filed);
    store().fail(Op::Store, kEvery, KeyringFailure::Failed);
    EXPECT_EQ(load_active_session(accounts()), filed);
    EXPECT_TRUE(std::filesystem::exists(session_file())) << "kept until the store takes it";
}

TEST_F(ActiveSession, UnusableFilesAndAnUnreadableStoreGiveNoSession) {
    ASSERT_FALSE(core::create_private_dir(session_file().parent_path()));
    std::ofstream(session_file()) << "not a session";
    EXPECT_EQ(load_active_session(accounts()), std::nullopt);
    store().fail(Op::Read, kEvery, KeyringFailure::Failed);
    EXPECT_EQ(load_active_session(accounts()), std::nullopt);
}

TEST_F(ActiveSession, PersistingNoneRemovesSlotAndFile) {
    EXPECT_TRUE(persist_active_session(accounts(), std::nullopt)) << "nothing to remove";

    ASSERT_TRUE(accounts().slots.write(kCurrentSlot, test_session(kUser)));
    write_session_file(test_session(kUser));
    ASSERT_TRUE(persist_active_session(accounts(), std::nullopt));
    EXPECT_EQ(slot(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(session_file()));

    store().put(kService, "current", "x");
    store().fail(Op::Remove, kEvery, KeyringFailure::Failed);
    EXPECT_EQ(persist_active_session(accounts(), std::nullopt).error().into_string(),
              "[ACCOUNT_KEYRING_DELETE_UNCONFIRMED] No se pudo comprobar el borrado de la sesión del llavero");

    std::filesystem::create_directories(session_file() / "blocker");
    EXPECT_EQ(persist_active_session(accounts(), std::nullopt).error().into_string(),
              "[ACCOUNT_SESSION_DELETE_UNCONFIRMED] No se pudo comprobar el borrado de la sesión del llavero ni del "
              "archivo");
    store().clear_failures();
    auto file_only = persist_active_session(accounts(), std::nullopt);
    ASSERT_FALSE(file_only);
    auto parsed = base::parse_error_text(file_only.error().into_string());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->code, "PROFILE_WRITE_FAILED");
    EXPECT_EQ(parsed->params["motivo"], "No se pudo eliminar la sesión guardada");
    std::filesystem::remove_all(session_file());
}

TEST_F(ActiveSession, WithoutAnAccountScopeFolder) {
    savrun::testing::ScopedEnv env;
    env.unset("APPDATA").unset("HOME");
    ASSERT_TRUE(accounts().slots.write(kCurrentSlot, test_session(kUser)));
    auto removed = persist_active_session(accounts(), std::nullopt);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().code(), "PROFILE_STORAGE_UNAVAILABLE");
    EXPECT_EQ(removed.error().message(), "No hay almacenamiento de sesión");
    EXPECT_EQ(slot(), std::nullopt) << "the slot is cleared all the same";

    store().fail(Op::Store, kEvery, KeyringFailure::Failed);
    EXPECT_EQ(persist_active_session(accounts(), test_session(kUser)).error().code(), "PROFILE_STORAGE_UNAVAILABLE");
}

}  // namespace active_session_test
}  // namespace savrun::account
